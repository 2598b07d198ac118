// The text a user reads when the disk does not take an output (a full disk,
// a quota, a read-only file system, no permission), followed by the path it
// could not write. The runner and the panel recognise a refused output by
// this text, so every writer says it the same way.
#pragma once
#include <string>

namespace lq {

inline constexpr const char kWriteFailedText[] = "写入输出文件失败（磁盘已满或无写权限）：";

inline std::string write_failed_text(const std::string& path) { return kWriteFailedText + path; }

// True for a message that begins with the text above.
inline bool is_write_failed_text(const std::string& msg) { return msg.rfind(kWriteFailedText, 0) == 0; }

}  // namespace lq
