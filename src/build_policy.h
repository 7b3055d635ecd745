/* build_policy: what tells the two players built from this source apart.
 *
 * The same modules make two programs. build/quillmere is the release that
 * goes to a party: the soundtrack is always "vanterra.mp3", live mode stays
 * off, the run ends 80 s after start-up and the title is "Vanterra".
 * build/quillmere-edit is the makers' build: it follows a sync editor live
 * (--sync-live), accepts --audio, --start, --paused and --window, runs until
 * Escape, shows the sync state, time, row and bar in its title, moves by
 * bars with Page Up and Page Down, and rebuilds shaders and reloads track
 * files when they change on disk.
 *
 * Each program links exactly one definition of kBuildPolicy
 * (policy_release.cpp or policy_edit.cpp); everything else is shared, and the
 * code asks the record rather than a compile-time switch.
 *
 * Ownership: a constant, read-only. Threads: any. Failures: none.
 */
#ifndef QUILLMERE_BUILD_POLICY_H
#define QUILLMERE_BUILD_POLICY_H

/* The choices that differ between the release and the editing build. */
struct BuildPolicy {
    int editing;        /* 1: the editing build's options, keys, title and file watches */
    double run_seconds; /* the frame loop ends after this much wall clock; 0: never */
};

/* The policy of the program being built. */
extern const BuildPolicy kBuildPolicy;

#endif
