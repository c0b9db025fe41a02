#pragma once
// zlib keeps plaintext in memory it allocates itself: the inflate window holds the last 32 KiB of
// output, deflate's window and hash chains the input. These hooks wipe every block before freeing it.
#include <zlib.h>

namespace kzq {

// Sets the stream's zalloc, zfree and opaque; call before inflateInit2/deflateInit2.
void use_wiping_zlib_allocator(z_stream& stream);

}  // namespace kzq
