/* The library's coder state as the glue lays it out: 752 bytes, with the 100-byte scratch array at
   byte 560, the row index the glue keeps to 0 or 1 at byte 720 and the lag that starts as 40 at
   byte 724. */
#include <stddef.h>

#include "private.h"

_Static_assert(sizeof(struct gsm_state) == 752, "the glue copies 752 bytes of state");
_Static_assert(offsetof(struct gsm_state, e) == 560 && sizeof(((struct gsm_state*)0)->e) == 100,
               "the scratch array is left out of the stored state");
_Static_assert(offsetof(struct gsm_state, j) == 720, "the glue keeps this row index in range");
_Static_assert(offsetof(struct gsm_state, nrp) == 724, "a new state holds 40 here");
