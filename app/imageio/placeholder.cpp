// Image readers and writers live in this directory.
