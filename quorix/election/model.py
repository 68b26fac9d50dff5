"""An election as read from a `.pb` file: its projects, its votes, the warnings of the
reading, and the error that refuses a file."""

from __future__ import annotations

from array import array
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    from .._record import Ballots

VOTE_TYPES = ("approval", "cumulative", "scoring", "ordinal")
POINT_VOTES = ("cumulative", "scoring")


class PabulibError(ValueError):
    """A `.pb` file that does not describe one election unambiguously."""

    def __init__(self, path: str, line: int | None, reason: str) -> None:
        where = f"{path}:{line}" if line is not None else path
        super().__init__(f"{where}: {reason}")
        self.path, self.line, self.reason = path, line, reason

    def __reduce__(self) -> tuple[type[PabulibError], tuple[str, int | None, str]]:
        return PabulibError, (self.path, self.line, self.reason)


@dataclass(frozen=True)
class ReadWarning:
    """Something the reader read past: `line` is where it first occurs, `count` how many
    entries it concerns."""

    path: str
    line: int
    kind: str
    message: str
    count: int = 1

    def __str__(self) -> str:
        return f"{self.path}:{self.line}: warning: {self.message}"


@dataclass
class Project:
    project_id: str
    cost: float  # an int when the file gives a whole number
    name: str
    selected: bool | None  # None when the file does not say
    fields: dict[str, str]
    cost_utility: int = 0  # the cost in the file's smallest unit of money (see Election.cost_scale)


@dataclass(slots=True)
class Vote:
    voter_id: str
    projects: list[str]
    points: list[int] | None  # one per project for point votes, in units of 1 / Election.points_scale


class Election:
    """An election: its projects, its votes and how the file wrote its numbers.

    The votes are held two ways, each made from the other when first asked for: `votes`,
    a list of `Vote`, and `ballots`, the same votes in columns (quorix._record.Ballots)
    that the rules run on natively. An election read from a file starts from its
    ballots, one built by hand (`Election(votes=[...])`) from its votes. Assigning
    `votes`, or adding or removing votes in the list, makes the ballots anew; a change
    inside a Vote that leaves the list's length as it was is not seen."""

    def __init__(self, path: str = "", meta: dict[str, str] | None = None,
                 projects: dict[str, Project] | None = None, votes: list[Vote] | None = None,
                 budget: float = 0.0, vote_type: str = "approval", cost_scale: int = 1, points_scale: int = 1,
                 warnings: list[ReadWarning] | None = None, *, ballots: Ballots | None = None) -> None:
        """`ballots` (voter ids distinct, as the reader makes them) stands for `votes`;
        give one of them."""
        self.path = path
        self.meta = {} if meta is None else meta
        self.projects = {} if projects is None else projects
        self.budget = budget
        self.vote_type = vote_type
        self.cost_scale = cost_scale  # Project.cost_utility is cost × cost_scale, exactly
        self.points_scale = points_scale  # Vote.points are points × points_scale, exactly
        self.warnings = [] if warnings is None else warnings
        if ballots is not None and votes is not None:
            raise ValueError("give the votes or the ballots, not both")
        self._ballots = ballots
        self._votes: list[Vote] | None = None
        # The votes list, its length and the number of projects when the ballots were
        # last made from them or they from the ballots; None where they never were.
        self._synced: tuple[list[Vote], int, int] | None = None
        self._from_votes = ballots is None  # the votes, not the ballots, hold the election
        self._distinct = ballots is not None  # the voter ids are distinct (known true)
        if ballots is None:
            self.votes = [] if votes is None else votes

    @property
    def votes(self) -> list[Vote]:
        if self._votes is None:
            assert self._ballots is not None
            self._votes = self._ballots.votes(list(self.projects), Vote)
            self._synced = (self._votes, len(self._votes), len(self.projects))
        return self._votes

    @votes.setter
    def votes(self, votes: list[Vote]) -> None:
        self._votes, self._ballots, self._synced, self._from_votes = votes, None, None, True

    @property
    def ballots(self) -> Ballots | None:
        """The votes in columns; None where a vote cannot be held so (a voter id that is
        not a str, a project not among the projects, points that are not int64 ints or
        not one per project)."""
        votes = self._votes
        if votes is not None and not self._in_sync(votes):
            self._ballots, self._distinct = ballots_of(votes, list(self.projects))
            self._synced, self._from_votes = (votes, len(votes), len(self.projects)), True
        return self._ballots

    def _in_sync(self, votes: list[Vote]) -> bool:
        synced = self._synced
        return synced is not None and synced[0] is votes and synced[1:] == (len(votes), len(self.projects))

    @property
    def distinct_voters(self) -> bool:
        """Whether the ballots exist and no two of their voters share an id."""
        return self.ballots is not None and self._distinct

    @property
    def voter_count(self) -> int:
        if self._votes is None:
            assert self._ballots is not None
            return len(self._ballots)
        return len(self._votes)

    @property
    def has_selection(self) -> bool:
        return any(p.selected is not None for p in self.projects.values())

    def title(self) -> str:
        return " ".join(x for x in (self.meta.get("description"), self.meta.get("instance")) if x)

    def _fields(self) -> tuple[object, ...]:
        return (self.path, self.meta, self.projects, self.votes, self.budget, self.vote_type, self.cost_scale,
                self.points_scale, self.warnings)

    def __eq__(self, other: object) -> bool:
        if other.__class__ is not self.__class__:
            return NotImplemented
        assert isinstance(other, Election)
        return self._fields() == other._fields()

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        names = ("path", "meta", "projects", "votes", "budget", "vote_type", "cost_scale", "points_scale", "warnings")
        return f"Election({', '.join(f'{n}={v!r}' for n, v in zip(names, self._fields()))})"

    def __getstate__(self) -> dict[str, object]:
        """The fields, with whichever of the votes and the ballots holds the election."""
        state = {k: v for k, v in self.__dict__.items() if not k.startswith("_")}
        ballots = self.ballots  # made anew first where the votes changed
        if self._from_votes:
            state["votes"] = self.votes
        else:
            state["ballots"] = ballots
        return state

    def __setstate__(self, state: dict[str, Any]) -> None:
        fields = dict(state)
        votes, ballots = fields.pop("votes", None), fields.pop("ballots", None)
        Election.__init__(self, votes=votes, ballots=ballots, **fields)


def ballots_of(votes: list[Vote], project_ids: list[str]) -> tuple[Ballots | None, bool]:
    """The votes in columns (None where a vote cannot be held so, see Election.ballots)
    and whether their voter ids are distinct. Where some votes have points, a vote
    without them gives each project it names 1 point."""
    from .._record import Ballots

    index = {p: i for i, p in enumerate(project_ids)}
    ids, voter_offsets, vote_offsets = bytearray(), array("Q", [0]), array("Q", [0])
    entries, points = array("I"), array("q")
    point_votes = any(v.points is not None for v in votes)
    try:
        for vote in votes:
            if type(vote.voter_id) is not str or (point_votes and not _int_points(vote)):
                return None, False
            ids += vote.voter_id.encode()
            voter_offsets.append(len(ids))
            entries.extend(index[p] for p in vote.projects)
            if point_votes:
                points.extend([1] * len(vote.projects) if vote.points is None else vote.points)
            vote_offsets.append(len(entries))
    except (KeyError, TypeError, OverflowError, UnicodeEncodeError):
        return None, False
    ballots = Ballots(bytes(ids), voter_offsets, vote_offsets, entries, points if point_votes else None,
                              len(project_ids))
    return ballots, len({v.voter_id for v in votes}) == len(votes)


def _int_points(vote: Vote) -> bool:
    """No points, or one int per project."""
    return vote.points is None or (len(vote.points) == len(vote.projects)
                                   and all(type(x) is int for x in vote.points))
