// The names of the ASPRS point classes 0 to 31, each after its code: the one
// table that the class messages, the statistics report and the class choice
// of the forms read, so that a form and a message never name a class two
// ways. Constants, for constant tables.
#pragma once

namespace lq {

inline constexpr int kPcClassCount = 32;

inline constexpr const char* kPcClassChoices[kPcClassCount] = {
    "0 未分类",     "1 未定义",       "2 地面",       "3 低植被",     "4 中植被",     "5 高植被",
    "6 建筑",       "7 噪点(低)",     "8 模型关键点", "9 水体",       "10 铁路",      "11 路面",
    "12 重叠点",    "13 护线(屏蔽)",  "14 导线",      "15 电塔",      "16 线缆桥架",  "17 桥面",
    "18 噪点(高)",  "19 预留19",      "20 预留20",    "21 预留21",    "22 预留22",    "23 预留23",
    "24 预留24",    "25 预留25",      "26 预留26",    "27 预留27",    "28 预留28",    "29 预留29",
    "30 预留30",    "31 其他/用户",
};

// The name alone: what follows the code and its blank.
constexpr const char* pc_class_choice_name(const char* choice) {
    while (*choice != ' ') ++choice;
    return choice + 1;
}

}  // namespace lq
