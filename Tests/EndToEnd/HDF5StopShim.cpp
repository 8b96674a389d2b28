// Test tooling, never part of a program of the suite: preloaded into a program
// (LD_PRELOAD, libvln-hdf5-stop.so), it stands in front of the HDF5 library's
// dataset read and stops the program there with a fault of the processor, as a
// byte-damaged archive can stop the library inside a read.
#include <hdf5.h>

extern "C" herr_t H5Dread(hid_t, hid_t, hid_t, hid_t, hid_t, void*)
{
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  return -1;
}
