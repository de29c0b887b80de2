"""The refusal of an API call."""


class ApiError(Exception):
    """A refused call: status_text goes into the answer's "status", message
    into its "errorMessage"."""

    def __init__(self, status_text, message):
        super().__init__(message)
        self.status_text = status_text
        self.message = message
