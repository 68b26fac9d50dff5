"""An election as read from a `.pb` file: its projects, its votes, the warnings of the
reading, and the error that refuses a file."""

from __future__ import annotations

from dataclasses import dataclass, field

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


@dataclass
class Election:
    path: str = ""
    meta: dict[str, str] = field(default_factory=dict)
    projects: dict[str, Project] = field(default_factory=dict)
    votes: list[Vote] = field(default_factory=list)
    budget: float = 0.0
    vote_type: str = "approval"
    cost_scale: int = 1  # Project.cost_utility is cost × cost_scale, exactly
    points_scale: int = 1  # Vote.points are points × points_scale, exactly
    warnings: list[ReadWarning] = field(default_factory=list)

    @property
    def has_selection(self) -> bool:
        return any(p.selected is not None for p in self.projects.values())

    def title(self) -> str:
        return " ".join(x for x in (self.meta.get("description"), self.meta.get("instance")) if x)
