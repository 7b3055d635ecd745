/* policy_edit: build/quillmere-edit, the makers' build. */
#include "build_policy.h"

const BuildPolicy kBuildPolicy = {
    1,   /* live mode, editing options, keys, title and file watches */
    0.0, /* runs until Escape or the window is closed */
};
