// Compiles the headers every test program shares, once, for the test programs to reuse.
