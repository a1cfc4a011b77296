// Holds a precompiled header that the targets of the tree reuse; compiles to nothing.
