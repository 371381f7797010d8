// Keeps libraries that may have no sources yet valid.
