// Placeholder translation unit until the tool's steps land.
