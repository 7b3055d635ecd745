/* timeline: the demo's time, from the soundtrack or the wall clock. */
#include "timeline.h"

#include "audio_adapter.h"
#include "note.h"

#include <stdio.h>
#include <string.h>

const double kMaxFrameTime = 0.25;

/* The soundtrack the transport acts on; null for every other source. */
static AudioPlayer* transport(const Timeline* tl)
{
    // Null for a null timeline and for the wall-clock, stepped and empty sources, so every
    // transport call below answers 0 and touches nothing for them.
    if (!tl || tl->source != TIMELINE_SOUNDTRACK)
        return NULL;
    return tl->audio;
}

/* After a transport action: the frame's time follows the soundtrack now. */
static int reread_after(Timeline* tl, int result)
{
    // The position is read whatever the action answered, so after a failed play, pause or seek the
    // frame's time still matches where the player stands.
    tl->seconds = audio_getpos(tl->audio);
    return result;
}

void timeline_init(Timeline* tl, AudioPlayer* soundtrack)
{
    if (!tl)
        return;
    // The wall origin and previous wall clock start at 0 here; timeline_start_clock must set them
    // before the first advance, or the first wall-clock time is the raw wall clock.
    memset(tl, 0, sizeof(*tl));
    tl->source = soundtrack ? TIMELINE_SOUNDTRACK : TIMELINE_WALL_CLOCK;
    tl->audio = soundtrack;
}

int timeline_load_soundtrack(Timeline* tl, AudioPlayer* audio, const char* path)
{
    const int loaded = audio_init(audio, path);
    timeline_report_soundtrack(path, loaded, audio_getlength(audio));
    // A failed load still makes a valid timeline: the wall clock becomes the source instead of an
    // unloaded player.
    timeline_init(tl, loaded ? audio : NULL);
    return loaded;
}

void timeline_report_soundtrack(const char* path, int loaded, double seconds)
{
    if (loaded)
        note("Audio loaded: %s (%.2f sec)\n", path, seconds);
    else
        fputs("Continuing without audio.\n", stderr);
}

void timeline_init_stepped(Timeline* tl, double origin, int rate)
{
    if (!tl)
        return;
    memset(tl, 0, sizeof(*tl));
    tl->source = TIMELINE_STEPPED;
    tl->step_origin = origin;
    // A rate of 0 or below becomes 1, so the divisions in stepped_time and timeline_step_to never
    // divide by zero.
    tl->step_rate = rate > 0 ? rate : 1;
    timeline_step_to(tl, 0);
}

double stepped_time(double origin, int rate, long index)
{
    /* One division and one addition, both rounded once: the time a reader
     * (or a test) computes the same way gets the same bits. */
    return origin + (double)index / (double)rate;
}

void timeline_step_to(Timeline* tl, long index)
{
    if (!tl || tl->source != TIMELINE_STEPPED)
        return;
    // For example, origin 2.0, rate 30 and index 45 give 2.0 + 45 / 30 = 3.5 s, with a frame time
    // of 1/30 s.
    tl->seconds = stepped_time(tl->step_origin, tl->step_rate, index);
    tl->frame_time = 1.0 / (double)tl->step_rate;
}

void timeline_start_clock(Timeline* tl, double wall_seconds)
{
    if (!tl)
        return;
    // Both fields take the same value, so the first advance gets a frame time of the time since
    // the loop began, and a wall-clock time counted from 0.
    tl->wall_origin = wall_seconds;
    tl->previous_wall = wall_seconds;
}

double clamp_frame_time(double dt)
{
    if (dt < 0.0)
        return 0.0;
    if (dt > kMaxFrameTime)
        return kMaxFrameTime;
    return dt;
}

double timeline_frame_time(const Timeline* tl)
{
    return tl ? tl->frame_time : 0.0;
}

double timeline_advance(Timeline* tl, double wall_seconds)
{
    if (!tl)
        return 0.0;
    // The stepped source leaves frame_time and previous_wall untouched; only timeline_step_to
    // moves it.
    if (tl->source == TIMELINE_STEPPED)
        return tl->seconds; /* the wall clock does not move a stepped time */
    // Only the frame time is capped. The wall-clock time below is not, so after a stall the time
    // jumps by the whole gap. For example, previous 1.0 and now 2.0 give a frame time of 0.25 but
    // a time 1.0 s later.
    tl->frame_time = clamp_frame_time(wall_seconds - tl->previous_wall);
    tl->previous_wall = wall_seconds;
    switch (tl->source) {
    case TIMELINE_SOUNDTRACK:
        tl->seconds = audio_getpos(tl->audio);
        break;
    case TIMELINE_WALL_CLOCK:
        tl->seconds = wall_seconds - tl->wall_origin;
        break;
    // An empty source keeps its time at 0 but still takes a frame time.
    case TIMELINE_NONE:
    case TIMELINE_STEPPED:
        break;
    }
    return tl->seconds;
}

double timeline_position(const Timeline* tl)
{
    return tl ? tl->seconds : 0.0;
}

int timeline_play(Timeline* tl)
{
    AudioPlayer* audio = transport(tl);
    return audio ? reread_after(tl, audio_start(audio)) : 0;
}

int timeline_pause(Timeline* tl)
{
    AudioPlayer* audio = transport(tl);
    return audio ? reread_after(tl, audio_stop(audio)) : 0;
}

int timeline_toggle(Timeline* tl)
{
    // Without a transport, is-playing answers 0, so this goes to timeline_play, which also answers
    // 0.
    return timeline_is_playing(tl) ? timeline_pause(tl) : timeline_play(tl);
}

int timeline_seek(Timeline* tl, double seconds)
{
    AudioPlayer* audio = transport(tl);
    return audio ? reread_after(tl, audio_seek(audio, seconds)) : 0;
}

int timeline_skip(Timeline* tl, double delta)
{
    AudioPlayer* audio = transport(tl);
    // Counted from the player's position now, not tl->seconds. For example, a frame read at 10.0,
    // a player now at 10.02 and a delta of +5 seek to 15.02.
    return audio ? timeline_seek(tl, audio_getpos(audio) + delta) : 0;
}

int timeline_is_playing(const Timeline* tl)
{
    AudioPlayer* audio = transport(tl);
    return audio ? audio_is_playing(audio) : 0;
}
