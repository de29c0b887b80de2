"""In-memory stand-in for the LURNA cloud media service, used by the tests."""
