/*
 * Runs a Python script on a workbook, reads its output through a pipe and parses it as a JSON
 * object keyed by sheet name, then picks out one sheet's values and links.
 */
#include "tests/support/independent_reader.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <QJsonDocument>

namespace kolvard::test {

bool IndependentReaderAvailable() { return !std::string(KOLVARD_PYTHON3).empty(); }

SeenSheet ReadIndependently(const std::string& path, const std::string& sheet) {
  const std::string command = std::string(KOLVARD_PYTHON3) + " " + KOLVARD_SOURCE_DIR +
                              "/tests/tools/read_workbook.py '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; pipe && (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  // Without a pipe the status is -1, so the check below fails the test.
  const int status = pipe ? pclose(pipe) : -1;
  EXPECT_EQ(status, 0) << out;
  const QJsonObject all = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
  const QJsonObject one = all.value(QString::fromStdString(sheet)).toObject();
  return {one.value("values").toObject(), one.value("links").toObject()};
}

}  // namespace kolvard::test
