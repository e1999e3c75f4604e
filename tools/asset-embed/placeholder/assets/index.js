// The interface was not built into this program.
