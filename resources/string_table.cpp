// The texts of the string table. This file is UTF-8; the literals are
// kept byte for byte in the library.
#include "string_table.h"

namespace resources {

namespace {

const char* const kEntries[kLastStringId] = {
    "读取图例,打不开图例文件(%s)!",
    "图例文件类型非法,无法打开!",
    "保存图例,打不开图例文件(%s)!",
    "从文件中读出图例的参数内存为空！",
    "添加新图例失败!",
    "新建图例内存申请失败!",
    "图例文件 %s 已修改，是否保存?",
    "属性结构和属性内容的大小不匹配!",
    "新顺序不正确!",
    "重新建全文索引不正确!",
    "内部存储数组和索引数组大小不一致，索引保存失效!",
    "添加新类时，属性设置失败!",
    "图例文件(*.CLN)|*.CLN",
};

}  // namespace

const char* stringTableEntry(unsigned int id) {
  if (id < kFirstStringId || id > kLastStringId) return nullptr;
  return kEntries[id - kFirstStringId];
}

}  // namespace resources
