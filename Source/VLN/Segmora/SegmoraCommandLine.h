// The Segmora command line: options, log, TIFF input, classification, label
// output and post-step. main() only forwards to it.
#pragma once

int segmoraMain(int argc, char* argv[]);
