"""Type stubs of legendkit: legends of a desktop GIS suite (.CLN files) as Python objects."""

from ._attributes import AttributeMap as AttributeMap
from ._classes import ClassTable as ClassTable, LegendClass as LegendClass
from ._codepages import default_codepage as default_codepage, set_default_codepage as set_default_codepage
from ._errors import (
    CannotOpenError as CannotOpenError,
    CannotWriteError as CannotWriteError,
    DamagedLegendError as DamagedLegendError,
    DocumentError as DocumentError,
    FileMissingError as FileMissingError,
    LegendError as LegendError,
    LegendMemoryError as LegendMemoryError,
    Message as Message,
    NotALegendError as NotALegendError,
    Outcome as Outcome,
    OutcomeReason as OutcomeReason,
    ReadOnlyError as ReadOnlyError,
    UnreachableDataError as UnreachableDataError,
    UnsavedChangesError as UnsavedChangesError,
)
from ._fields import FIELD_TYPES as FIELD_TYPES, SORT_KEYS as SORT_KEYS, Field as Field
from ._items import Item as Item, ItemList as ItemList, PositionList as PositionList
from ._legend import Legend as Legend, from_dict as from_dict, new as new, open as open
from ._messages import LegendWarning as LegendWarning, set_message_handler as set_message_handler

__version__: str
__all__ = [
    "__version__",
    "open",
    "new",
    "from_dict",
    "Legend",
    "ItemList",
    "PositionList",
    "Item",
    "Field",
    "AttributeMap",
    "ClassTable",
    "LegendClass",
    "Outcome",
    "OutcomeReason",
    "Message",
    "LegendWarning",
    "LegendError",
    "FileMissingError",
    "CannotOpenError",
    "NotALegendError",
    "DamagedLegendError",
    "CannotWriteError",
    "ReadOnlyError",
    "UnreachableDataError",
    "LegendMemoryError",
    "UnsavedChangesError",
    "DocumentError",
    "set_message_handler",
    "default_codepage",
    "set_default_codepage",
    "FIELD_TYPES",
    "SORT_KEYS",
]
