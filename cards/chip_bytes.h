// Bytes of chip frames (APDUs, ATRs, reader frames, T=1 blocks): the self-wiping byte buffer,
// so no card data lingers in freed heap memory.
#pragma once
#include "api/crypto/secret_bytes.h"

using ChipBytes = orvpw::api::crypto::SecretBytes;
