// The one place where Debian's stb headers are compiled: picture reading and
// writing from memory only (files go through the callers' own file layer),
// resizing. Pictures outside the accepted kinds stay unknown to the reader;
// HDR is compiled in only so that such pictures are recognised and refused,
// PNG only as the tests' reference for the project's own PNG reader.
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_PSD
#define STBI_ONLY_TGA
#define STBI_ONLY_GIF
#define STBI_ONLY_HDR
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
