"""The election records and the reading of `.pb` files: the bottom floor, which every
other part of the package builds on."""

from .model import POINT_VOTES, VOTE_TYPES, Election, PabulibError, Project, ReadWarning, Vote
from .numbers import parse_number
from .pabulib import read_elections, read_pb

__all__ = ["POINT_VOTES", "VOTE_TYPES", "Election", "PabulibError", "Project", "ReadWarning", "Vote",
           "parse_number", "read_elections", "read_pb"]
