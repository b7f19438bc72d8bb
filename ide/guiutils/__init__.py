"""GUI-side helpers of the IDE."""
