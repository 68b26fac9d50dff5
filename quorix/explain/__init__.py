"""Why each project was funded or not: the explanation document of an election, and its
sentences as text."""

from .explainer import explain_election, explanation_lines, rule_outcomes
from .figures import figure, money

__all__ = ["explain_election", "explanation_lines", "figure", "money", "rule_outcomes"]
