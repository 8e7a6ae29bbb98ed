"""The code page of a legend's 8-bit texts."""

def default_codepage() -> str:
    """The code page a legend gets when none is given."""

def set_default_codepage(name: str) -> None:
    """Sets the code page of legends opened or created without codepage=."""

