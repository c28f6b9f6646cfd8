// The one place where Debian's stb headers are compiled into the product:
// picture reading and writing from memory only (files go through the
// callers' own file layer), resizing. Pictures outside the accepted kinds stay
// unknown to the reader; HDR is compiled in only so that such pictures are
// recognised and refused. PNG and JPEG have readers of their own, and no SIMD
// path is compiled, so that both builds run the same code.
#define STBI_NO_STDIO
#define STBI_NO_SIMD
#define STBI_ONLY_BMP
#define STBI_ONLY_PSD
#define STBI_ONLY_TGA
#define STBI_ONLY_GIF
#define STBI_ONLY_HDR
#define STBI_NO_PNG
#define STBI_NO_JPEG
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
