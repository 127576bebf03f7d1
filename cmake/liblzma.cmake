# The .xz decoder of the one-file setup: liblzma's stream decoder with
# LZMA2 alone (the setup undoes its own code filter, code_filter.c) and the
# CRC32 and SHA-256 code (the setup checks its archives with CRC32; the
# CRC64 tables would cost 16 KiB for nothing more),
# compiled from Debian's xz-utils source (tools/xz/fetch.sh unpacks it into
# QV_XZ_SOURCE_DIR). Only what decoding needs is built, single-threaded:
# the setup decodes its streams at the same time on threads of its own.
if(NOT EXISTS ${QV_XZ_SOURCE_DIR}/src/liblzma/api/lzma.h)
  message(FATAL_ERROR "No xz-utils source in '${QV_XZ_SOURCE_DIR}': build through scripts/lib.sh (scripts/test.sh, scripts/demo.sh), which fetches it with tools/xz/fetch.sh")
endif()

set(qv_lzma_dir ${QV_XZ_SOURCE_DIR}/src/liblzma)
add_library(qv_lzma STATIC
  ${qv_lzma_dir}/check/check.c
  ${qv_lzma_dir}/check/crc32_fast.c
  ${qv_lzma_dir}/check/crc32_table.c
  ${qv_lzma_dir}/check/sha256.c
  ${qv_lzma_dir}/common/block_decoder.c
  ${qv_lzma_dir}/common/block_header_decoder.c
  ${qv_lzma_dir}/common/block_util.c
  ${qv_lzma_dir}/common/common.c
  ${qv_lzma_dir}/common/filter_common.c
  ${qv_lzma_dir}/common/filter_decoder.c
  ${qv_lzma_dir}/common/filter_flags_decoder.c
  ${qv_lzma_dir}/common/index.c
  ${qv_lzma_dir}/common/index_hash.c
  ${qv_lzma_dir}/common/stream_decoder.c
  ${qv_lzma_dir}/common/stream_flags_common.c
  ${qv_lzma_dir}/common/stream_flags_decoder.c
  ${qv_lzma_dir}/common/vli_decoder.c
  ${qv_lzma_dir}/common/vli_size.c
  ${qv_lzma_dir}/lz/lz_decoder.c
  ${qv_lzma_dir}/lzma/lzma_decoder.c
  ${qv_lzma_dir}/lzma/lzma2_decoder.c)
target_include_directories(qv_lzma
  PUBLIC ${qv_lzma_dir}/api
  PRIVATE ${qv_lzma_dir}/common ${qv_lzma_dir}/check ${qv_lzma_dir}/lz ${qv_lzma_dir}/lzma
    ${qv_lzma_dir}/rangecoder ${qv_lzma_dir}/simple ${qv_lzma_dir}/delta ${QV_XZ_SOURCE_DIR}/src/common)
target_compile_definitions(qv_lzma
  PUBLIC LZMA_API_STATIC
  PRIVATE HAVE_STDBOOL_H HAVE__BOOL HAVE_STDINT_H HAVE_INTTYPES_H
    HAVE_CHECK_CRC32 HAVE_CHECK_SHA256
    HAVE_DECODERS HAVE_DECODER_LZMA2
    TUKLIB_SYMBOL_PREFIX=lzma_ TUKLIB_FAST_UNALIGNED_ACCESS NDEBUG)
# The source lies outside both build folders: keep its path out of the objects too.
target_compile_options(qv_lzma PRIVATE -Os -ffunction-sections -fdata-sections -w
  -ffile-prefix-map=${QV_XZ_SOURCE_DIR}=xz-utils)

# SHA-256 for the setup's own digest check, from the same library's check
# code, and the code filter, which the packer's host tool compiles too.
target_sources(qv_lzma PRIVATE ${PROJECT_SOURCE_DIR}/installer/package/sha256_digest.c
  ${PROJECT_SOURCE_DIR}/installer/package/code_filter.c)
target_include_directories(qv_lzma PUBLIC ${PROJECT_SOURCE_DIR})
