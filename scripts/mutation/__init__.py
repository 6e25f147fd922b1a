"""The mutation check: plants simple faults in a copy of src/ and reports those that no test caught."""
