"""Model objects for the committee rules, and a small election to run them on.

The rules read a model as a linear program with several objectives: each variable is
a candidate, the one constraint holds every candidate with coefficient 1 and the
negated committee size as its constant, each objective is one voter's utility for
the candidates, and the objectives' weights are the voters' weights.

This is the one builder of model objects in the project: the demo, the benchmarks,
the tests and the leak check all build their models here. (The README's example
defines its own few classes, so that it reads, and runs, on its own.)
"""

from collections.abc import Mapping, Sequence

import quorixbindings


class Variable:
    __slots__ = ("name", "cat")

    def __init__(self, name: str, cat: str = "Integer") -> None:
        self.name = name
        self.cat = cat

    def __repr__(self) -> str:
        return f"Variable({self.name!r})"


class Expression(dict[Variable, float]):
    """Coefficients by variable. An objective carries a `name`, the constraint a
    `constant`; an attribute that is not given is not set at all."""

    name: str
    constant: float

    def __init__(
        self, terms: Mapping[Variable, float] = {}, name: str | None = None, constant: float | None = None
    ) -> None:
        super().__init__(terms)
        if name is not None:
            self.name = name
        if constant is not None:
            self.constant = constant


class Model:
    """The four parts of a model object, held as given; `variables()` returns the
    list itself, not a copy."""

    def __init__(
        self,
        variables: list[Variable],
        constraints: dict[str, Expression],
        objectives: list[Expression],
        objectives_weights: dict[str, float],
    ) -> None:
        self._variables = variables
        self.constraints = constraints
        self.objectives = objectives
        self.objectives_weights = objectives_weights

    def variables(self) -> list[Variable]:
        return self._variables


def table_model(
    utilities: Sequence[Sequence[float]],
    weights: Sequence[float] | None = None,
    k: float = 1,
    C: int | None = None,
    names: Sequence[str] | None = None,
) -> Model:
    """The model of utilities[v][c], voter v's utility for candidate c (entries of 0
    are left out of the objective). Candidates are named c0, c1, ... unless `names`
    are given, voters v0, v1, ..., each of weight 1 unless `weights` are given; the
    constraint "seats" holds every candidate with coefficient 1 and the constant -k.
    C, the number of candidates, is needed only when there are no voters."""
    C = len(utilities[0]) if C is None else C
    assert all(len(row) == C for row in utilities)
    variables = [Variable(name) for name in (names or [f"c{c}" for c in range(C)])]
    objectives = [
        Expression({variables[c]: u for c, u in enumerate(row) if u != 0}, name=f"v{i}")
        for i, row in enumerate(utilities)
    ]
    weights = [1.0] * len(utilities) if weights is None else weights
    return Model(
        variables,
        {"seats": Expression({v: 1 for v in variables}, constant=-k)},
        objectives,
        {f"v{i}": w for i, w in enumerate(weights)},
    )


def ballot_model(candidates: Sequence[str], committee_size: float, ballots: Sequence[Mapping[str, float]]) -> Model:
    """The model of ballots {candidate name: utility} (candidates left out get 0),
    voters of weight 1."""
    rows = [[ballot.get(c, 0) for c in candidates] for ballot in ballots]
    return table_model(rows, k=committee_size, names=candidates, C=len(candidates))


def example_model() -> Model:
    """Nine voters, five candidates, two seats: a majority bloc split over two favourites."""
    return ballot_model(
        ["Ada", "Ben", "Cy", "Dee", "Eve"],
        2,
        [
            {"Ada": 5, "Ben": 4, "Cy": 1},
            {"Ada": 5, "Ben": 3},
            {"Ben": 5, "Ada": 4},
            {"Ben": 5, "Ada": 3, "Eve": 1},
            {"Ada": 4, "Cy": 2},
            {"Cy": 5, "Dee": 4},
            {"Dee": 5, "Cy": 4},
            {"Dee": 5, "Eve": 2},
            {"Eve": 5, "Dee": 3},
        ],
    )


def main() -> None:
    model = example_model()
    print(f"{len(model.objectives)} voters, {len(model.variables())} candidates, 2 seats")
    for rule in (
        quorixbindings.expanding_approvals,
        quorixbindings.single_transferable_vote,
        quorixbindings.solid_coalition_refinement,
    ):
        print(f"  {rule.__name__}: {', '.join(rule(model))}")


if __name__ == "__main__":
    main()
