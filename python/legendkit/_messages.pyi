"""The library's message boxes, as messages that nobody has to answer."""

from typing import Any, Callable, Optional

from ._errors import Message

class LegendWarning(UserWarning):
    """A message of the library that did not make an operation fail."""

    message: Message
    def __init__(self, message: Message) -> None: ...

def set_message_handler(
    handler: Optional[Callable[[Message], Any]],
) -> Optional[Callable[[Message], Any]]:
    """Sends the library's messages to handler instead of warnings; returns the previous one."""

