# Types of the compiled module quorixbindings. The function signatures are the
# module's own __doc__ lines with two narrowings that the module enforces at run
# time but its signature cannot spell: a utility is an int (a float has __int__
# but is refused), and the model object is described by the protocol Model.
# The protocols exist only for type checkers; the module defines no classes.

import collections.abc
import typing

_Number: typing.TypeAlias = typing.SupportsFloat | typing.SupportsIndex

# A candidate; a `cat` other than "Integer" makes the rule print a warning.
@typing.type_check_only
class Variable(typing.Protocol):
    @property
    def name(self) -> str | bytes: ...
    @property
    def cat(self) -> str | bytes: ...

# Coefficients by variable, read with dict(...); the keys are Variable objects.
@typing.type_check_only
class Terms(typing.Protocol):
    def keys(self) -> collections.abc.Iterable[typing.Any]: ...
    def __getitem__(self, key: typing.Any, /) -> _Number: ...

# The committee constraint: every candidate with coefficient 1, and the negated
# committee size as its constant.
@typing.type_check_only
class Constraint(Terms, typing.Protocol):
    @property
    def constant(self) -> _Number: ...

# One voter's utility for each candidate; `name` is the key of its weight.
@typing.type_check_only
class Objective(Terms, typing.Protocol):
    @property
    def name(self) -> collections.abc.Hashable: ...

# An election as a linear program: variables are candidates, one constraint
# bounds the committee, one objective per voter, weighted by objectives_weights.
@typing.type_check_only
class Model(typing.Protocol):
    def variables(self) -> collections.abc.Iterable[Variable]: ...
    @property
    def constraints(self) -> collections.abc.Mapping[typing.Any, Constraint]: ...
    @property
    def objectives(self) -> collections.abc.Iterable[Objective]: ...
    @property
    def objectives_weights(self) -> collections.abc.Mapping[typing.Any, _Number]: ...

def equal_shares_add1(
    arg0: collections.abc.Sequence[str],
    arg1: collections.abc.Sequence[str],
    arg2: collections.abc.Mapping[str, typing.SupportsFloat | typing.SupportsIndex],
    arg3: collections.abc.Mapping[str, collections.abc.Sequence[tuple[str, typing.SupportsIndex]]],
    arg4: collections.abc.Mapping[str, typing.SupportsIndex],
    arg5: typing.SupportsFloat | typing.SupportsIndex,
    /,
) -> list[str]: ...
def equal_shares_utils(
    arg0: collections.abc.Sequence[str],
    arg1: collections.abc.Sequence[str],
    arg2: collections.abc.Mapping[str, typing.SupportsFloat | typing.SupportsIndex],
    arg3: collections.abc.Mapping[str, collections.abc.Sequence[tuple[str, typing.SupportsIndex]]],
    arg4: collections.abc.Mapping[str, typing.SupportsIndex],
    arg5: typing.SupportsFloat | typing.SupportsIndex,
    /,
) -> list[str]: ...
def expanding_approvals(arg0: Model, /) -> list[str]: ...
def single_transferable_vote(arg0: Model, /) -> list[str]: ...
def solid_coalition_refinement(arg0: Model, /) -> list[str]: ...
