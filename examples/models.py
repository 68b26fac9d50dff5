"""A tiny model object for the committee rules, and a small election to run them on.

The rules read a model as a linear program with several objectives: each variable is
a candidate, the one constraint holds every candidate with coefficient 1 and the
negated committee size as its constant, each objective is one voter's utility for
the candidates, and the objectives' weights are the voters' weights.
"""

from collections.abc import Mapping

import quorixbindings


class Variable:
    __slots__ = ("name", "cat")

    def __init__(self, name: str, cat: str = "Integer") -> None:
        self.name = name
        self.cat = cat

    def __repr__(self) -> str:
        return f"Variable({self.name!r})"


class Expression(dict[Variable, float]):
    """Coefficients by variable, with a name (an objective) or a constant (a constraint)."""

    def __init__(self, terms: Mapping[Variable, float], name: str = "", constant: float = 0.0) -> None:
        super().__init__(terms)
        self.name = name
        self.constant = constant


class Model:
    def __init__(self, candidates: list[str], committee_size: int) -> None:
        self._variables = [Variable(name) for name in candidates]
        self.by_name = {v.name: v for v in self._variables}
        self.constraints = {"committee": Expression({v: 1 for v in self._variables}, constant=-committee_size)}
        self.objectives: list[Expression] = []
        self.objectives_weights: dict[str, float] = {}

    def variables(self) -> list[Variable]:
        return list(self._variables)

    def add_voter(self, name: str, utilities: Mapping[str, float], weight: float = 1.0) -> None:
        """utilities: {candidate name: utility}; candidates left out get 0."""
        terms = {self.by_name[c]: u for c, u in utilities.items()}
        self.objectives.append(Expression(terms, name=name))
        self.objectives_weights[name] = weight


def example_model() -> Model:
    """Nine voters, five candidates, two seats: a majority bloc split over two favourites."""
    model = Model(["Ada", "Ben", "Cy", "Dee", "Eve"], committee_size=2)
    for i, utilities in enumerate(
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
        ]
    ):
        model.add_voter(f"voter {i}", utilities)
    return model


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
