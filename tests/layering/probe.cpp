// Compiled only by the layering check: a file of one layer that includes one header, to learn
// whether that layer can see it.
#include QUORVEL_PROBE_HEADER
