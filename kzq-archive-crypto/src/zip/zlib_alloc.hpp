#pragma once
// zlib's windows, hash chains and pending buffers hold plaintext while a stream is open. These hooks
// give zlib memory that is wiped over its whole length before it goes back to the heap, for deflate
// and inflate alike. Set them before deflateInit2/inflateInit2:
//
//   z_stream z{};
//   kzq::use_wiping_zlib_allocator(z);
//   deflateInit2(&z, ...);   // ... deflateEnd(&z) wipes and frees every block
#include <zlib.h>

namespace kzq {

// zalloc: items * size bytes (nullptr on overflow or no memory), with the length kept in front of them.
voidpf wiping_zalloc(voidpf opaque, uInt items, uInt size);
// zfree: zeroes the whole block, length prefix included, then frees it.
void wiping_zfree(voidpf opaque, voidpf address);

// Sets the stream's zalloc, zfree and opaque to the wiping pair.
inline void use_wiping_zlib_allocator(z_stream& stream) {
  stream.zalloc = wiping_zalloc;
  stream.zfree = wiping_zfree;
  stream.opaque = Z_NULL;
}

}  // namespace kzq
