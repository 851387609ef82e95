// Byte classes of ECMA-48 control sequences, shared by the screen's filter of server text and the
// keyboard's reader of key and answer sequences so both cut a sequence at the same byte.
#pragma once

namespace quorle {

inline bool is_csi_parameter(unsigned char c) {
    return c >= 0x30 && c <= 0x3F;
}
inline bool is_csi_intermediate(unsigned char c) {
    return c >= 0x20 && c <= 0x2F;
}
inline bool is_csi_final(unsigned char c) {
    return c >= 0x40 && c <= 0x7E;
}

}  // namespace quorle
