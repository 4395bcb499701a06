/* The machine, as the library's sources ask for it. */
#ifndef JEXLET_FDLIBM_IEEEFP_H
#define JEXLET_FDLIBM_IEEEFP_H
#define __IEEE_LITTLE_ENDIAN
#define __OBSOLETE_MATH 1
#endif
