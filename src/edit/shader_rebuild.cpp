/* shader_rebuild: the desktop's body, a worker thread in a shared context. */
#include "shader_rebuild.h"

#include "process.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* One build on the worker: a copy of the renderer to build from (its folder,
 * settings and build errors; the worker touches none of the original), the
 * programs it made and whether it is done, under the lock. */
struct ShaderBuildJob {
    Renderer staging;
    ShaderProgram scene;
    ShaderProgram post;
    int ok;
    int done; /* under lock */
    OsLock* lock;
    OsThread* thread;
    GLFWwindow* context;
};

static void build_on_worker(void* arg)
{
    ShaderBuildJob* job = (ShaderBuildJob*)arg;
    window_use_context(job->context);
    job->ok = renderer_build_programs(&job->staging, &job->scene, &job->post);
    /* Objects made in one context are complete for another only once their
     * commands have finished. */
    glFinish();
    window_use_context(NULL);
    os_lock_take(job->lock);
    job->done = 1;
    os_lock_give(job->lock);
}

static void free_job(ShaderBuildJob* job)
{
    os_lock_destroy(job->lock);
    free(job);
}

/* A build on the frame thread, as load_all_shaders. */
static void build_now(Renderer* r)
{
    if (!load_all_shaders(r))
        fputs("Shader reload failed\n", stderr);
}

/* Starts a build on the worker; 0 when it cannot (then nothing started). */
static int start_job(ShaderRebuild* b, Window* w, Renderer* r)
{
    if (!b->context && !b->no_context) {
        b->context = window_open_shared_context(w);
        if (!b->context) {
            b->no_context = 1;
            fputs("Shaders are built on the frame thread: no shared context.\n", stderr);
        }
    }
    if (!b->context)
        return 0;
    ShaderBuildJob* job = (ShaderBuildJob*)calloc(1, sizeof(*job));
    if (!job)
        return 0;
    job->staging = *r;
    job->context = b->context;
    job->lock = os_lock_create();
    job->thread = job->lock ? os_thread_start(build_on_worker, job) : NULL;
    if (!job->thread) {
        free_job(job);
        return 0;
    }
    b->job = job;
    return 1;
}

/* Installs a finished build's programs or reports its failure. */
static void finish_job(ShaderRebuild* b, Renderer* r)
{
    ShaderBuildJob* job = b->job;
    os_thread_join(job->thread);
    b->job = NULL;
    memcpy(r->build_errors, job->staging.build_errors, sizeof(r->build_errors));
    if (job->ok)
        renderer_install_programs(r, &job->scene, &job->post);
    else
        fputs("Shader reload failed\n", stderr);
    free_job(job);
}

void shader_rebuild_frame(ShaderRebuild* b, Window* w, Renderer* r, int requested)
{
    if (b->job) {
        os_lock_take(b->job->lock);
        const int done = b->job->done;
        os_lock_give(b->job->lock);
        if (done)
            finish_job(b, r);
    }
    if (requested)
        b->pending = 1;
    if (!b->pending || b->job)
        return;
    b->pending = 0;
    if (!b->threaded || !start_job(b, w, r))
        build_now(r);
}

int shader_rebuild_running(const ShaderRebuild* b)
{
    return b->job != NULL;
}

void shader_rebuild_release(ShaderRebuild* b)
{
    if (b->job) {
        /* The driver may hold the worker for minutes; a thread inside it
         * cannot be stopped, and the context it holds cannot be destroyed. */
        fflush(stdout);
        fflush(stderr);
        _Exit(0);
    }
    window_close_shared_context(b->context);
    memset(b, 0, sizeof(*b));
}
