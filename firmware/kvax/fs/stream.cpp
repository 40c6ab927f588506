// The fs family's stream calls.
#include "kvax/fs.h"
#include "platform/efs.h"

namespace {

namespace efs = platform::efs;

efs::Stream* platform_stream(KVAX_FS_FILE* stream) {
  return reinterpret_cast<efs::Stream*>(stream);
}

}  // namespace

KVAX_FS_FILE* kvax_fs_fopen(const char* path, const char* mode) {
  return reinterpret_cast<KVAX_FS_FILE*>(efs::fopen(path, mode));
}

int32_t kvax_fs_fclose(KVAX_FS_FILE* stream) { return efs::fclose(platform_stream(stream)); }

size_t kvax_fs_fread(void* buffer, size_t item_size, size_t count, KVAX_FS_FILE* stream) {
  return efs::fread(buffer, item_size, count, platform_stream(stream));
}

size_t kvax_fs_fwrite(const void* data, size_t item_size, size_t count, KVAX_FS_FILE* stream) {
  return efs::fwrite(data, item_size, count, platform_stream(stream));
}

int32_t kvax_fs_fseek(KVAX_FS_FILE* stream, int32_t offset, int32_t whence) {
  return efs::fseek(platform_stream(stream), offset, whence);
}

int32_t kvax_fs_ftell(KVAX_FS_FILE* stream) { return efs::ftell(platform_stream(stream)); }

int32_t kvax_fs_fflush(KVAX_FS_FILE* stream) { return efs::fflush(platform_stream(stream)); }

int32_t kvax_fs_feof(KVAX_FS_FILE* stream) { return efs::feof(platform_stream(stream)); }

int32_t kvax_fs_fgetc(KVAX_FS_FILE* stream) {
  uint8_t byte = 0;
  return kvax_fs_fread(&byte, 1, 1, stream) == 1 ? int32_t{byte} : KVAX_FS_EOF;
}

int32_t kvax_fs_fputc(int32_t value, KVAX_FS_FILE* stream) {
  const auto byte = static_cast<uint8_t>(value);
  return kvax_fs_fwrite(&byte, 1, 1, stream) == 1 ? int32_t{byte} : KVAX_FS_EOF;
}

char* kvax_fs_fgets(char* buffer, int32_t size, KVAX_FS_FILE* stream) {
  if (!buffer || size < 1) return nullptr;
  int32_t length = 0;
  for (int32_t byte = 0; length < size - 1 && byte != '\n';) {
    byte = kvax_fs_fgetc(stream);
    if (byte == KVAX_FS_EOF) break;
    buffer[length++] = static_cast<char>(byte);
  }
  buffer[length] = '\0';
  return length > 0 ? buffer : nullptr;
}

int32_t kvax_fs_fputs(const char* text, KVAX_FS_FILE* stream) {
  if (!text) return KVAX_FS_EOF;
  for (; *text != '\0'; ++text) {
    if (kvax_fs_fputc(*text, stream) == KVAX_FS_EOF) return KVAX_FS_EOF;
  }
  return 0;
}
