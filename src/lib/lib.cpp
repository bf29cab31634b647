// Placeholder translation unit until the library's records land.
