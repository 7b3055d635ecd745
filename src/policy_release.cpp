/* policy_release: build/quillmere, the release. */
#include "build_policy.h"

const BuildPolicy kBuildPolicy = {
    0,    /* no editing: the command line cannot turn live mode on */
    80.0, /* the run ends after 80 s of wall clock */
};
