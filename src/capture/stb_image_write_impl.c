/* stb_image_write's implementation: one translation unit of its own, since
 * it is third-party code (no strict warnings). */
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
