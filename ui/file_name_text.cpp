#include "ui/file_name_text.h"

#include <dirent.h>

#include <QFile>

namespace kolvard {

std::string DialogNameToFileName(const QString& name) {
  if (!name.contains(QChar::ReplacementCharacter)) return TextToFileName(name);
  const QStringList parts = name.split(QLatin1Char('/'));
  std::string path;
  for (qsizetype p = 0; p < parts.size(); ++p) {
    if (p > 0) path += '/';
    const QString& part = parts[p];
    std::string bytes = TextToFileName(part);
    if (part.contains(QChar::ReplacementCharacter)) {
      const std::string folder = path.empty() ? std::string(".") : path;
      if (DIR* dir = ::opendir(folder.c_str())) {
        int found = 0;
        std::string match;
        while (const dirent* entry = ::readdir(dir)) {
          if (QFile::decodeName(QByteArray(entry->d_name)) == part) {
            ++found;
            match = entry->d_name;
          }
        }
        ::closedir(dir);
        if (found == 1) bytes = match;
      }
    }
    path += bytes;
  }
  return path;
}

}  // namespace kolvard
