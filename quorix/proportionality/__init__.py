"""Whether an outcome is proportional: exact checks of extended and proportional
justified representation (up to one project, up to any) for the cost and cardinality
measures, and priceability, each with the group let down or the prices that show it.
A floor between analysis and the explanations: it builds on the election and the rules."""

from .checks import AXIOMS, DEFAULT_TIME_LIMIT, PRICEABLE, Audit, Group, Prices, Verdict, audit
from .outcomes import DEFAULT_OUTCOMES, NAMES, NamedOutcome, OutcomeError, check_name, resolve
from .priceable import PricedRun
from .profile import Profile, make_profile

__all__ = ["AXIOMS", "DEFAULT_OUTCOMES", "DEFAULT_TIME_LIMIT", "NAMES", "PRICEABLE", "Audit", "Group",
           "NamedOutcome", "OutcomeError", "Prices", "PricedRun", "Profile", "Verdict", "audit", "check_name",
           "make_profile", "resolve"]
