// Whether the tests run under AddressSanitizer, which reserves far more
// address space than any limit a test sets on it: such tests are left out
// there.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define MMLCONV_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MMLCONV_UNDER_ADDRESS_SANITIZER 1
#endif
#endif
