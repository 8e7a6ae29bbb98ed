"""The library's message boxes, as messages that nobody has to answer."""

from __future__ import annotations

import warnings
from collections.abc import Sequence
from typing import Any, Callable, Optional

from . import _native
from ._errors import Message

class LegendWarning(UserWarning):
    """A message of the library that did not make an operation fail."""

    def __init__(self, message: Message) -> None:
        super().__init__(f"legendkit message {message.id}: {message.text}")
        self.message: Message = message
        """The library's message."""


_message_handler: Optional[Callable[[Message], Any]] = None


def set_message_handler(
    handler: Optional[Callable[[Message], Any]],
) -> Optional[Callable[[Message], Any]]:
    """Sends the library's messages to ``handler`` (called with a
    :class:`Message`) instead of the ``warnings`` module; None restores
    warnings. Returns the handler that was installed before.

    Messages reach the handler after the library call that produced them
    has returned, those that report a failure too (the exception raised
    then carries them as well; without a handler they are not also given
    as warnings). Nobody is ever asked: a question is answered No (the
    library's default), and legendkit's own calls never ask one.
    """
    global _message_handler
    previous = _message_handler
    _message_handler = handler
    return previous


def _take_messages() -> list[Message]:
    return [Message(i, t, s) for (i, t, s) in _native.take_messages()]


def _dispatch(messages: Sequence[Message], carried: bool = False) -> None:
    """Hands messages to the installed handler, else to warnings. Messages
    that an exception carries (``carried``) reach the handler only."""
    for message in messages:
        if _message_handler is not None:
            _message_handler(message)
        elif not carried:
            warnings.warn(LegendWarning(message), stacklevel=4)


def _quiet(call: Callable[..., Any], *args: Any) -> Any:
    """Runs a native call and passes on the messages it produced."""
    try:
        return call(*args)
    finally:
        messages = _take_messages()
        if messages:
            _dispatch(messages)


