/*
 * Maps an errno value to a short Russian phrase for the operator. Any number not listed falls back
 * to a phrase that carries both the number and the C library's own text.
 */
#include "common/system_error.h"

#include <cerrno>
#include <cstring>

namespace t7 {

std::string systemErrorUtf8(int code)
{
    switch (code) {
    case ENOSPC:
        return "на диске нет места";
#ifdef EDQUOT
    case EDQUOT:
        return "превышена дисковая квота";
#endif
    case EFBIG:
        return "файл превысил допустимый размер";
    case EIO:
        return "ошибка ввода-вывода диска";
    case EROFS:
        return "диск доступен только для чтения";
    case EACCES:
    case EPERM:
        return "нет прав доступа";
    case EEXIST:
        return "файл уже существует";
    case ENOENT:
        return "файл или папка не найдены";
    case EISDIR:
        return "это папка";
    case ENOTDIR:
        return "путь проходит не через папку";
    case ENAMETOOLONG:
        return "слишком длинное имя";
    case EMFILE:
    case ENFILE:
        return "открыто слишком много файлов";
    case EXDEV:
        return "файлы на разных дисках";
    // Zero, as left by a failure that set no errno, gets a generic phrase instead of strerror's
    // text.
    case 0:
        return "неизвестная ошибка";
    default:
        return "системная ошибка " + std::to_string(code) + " (" + std::strerror(code) + ")";
    }
}

} // namespace t7
