/*
 * Writes and reads a one-tag dBase IV production index. buildMdx takes record indexes that are
 * already in key order and has planLevels shape them into a B-tree. It lays the nodes out as
 * 1024-byte blocks of two 512-byte pages, after six header pages, and has writeHeaders fill in the
 * file header, the tag table and the tag header. readMdxTag checks those headers against the
 * table's name and returns the tag's description. readMdxOrder walks the tree from the root page
 * named in the tag header and returns the record indexes its leaves hold, from left to right.
 */
#include "data/dbf/mdx.h"

#include "data/dbf/bytes.h"
#include "data/dbf/storage.h"

#include <algorithm>
#include <cstring>

namespace t7::dbf {

namespace {

// writeHeaders puts the tag header here. readMdxTag rejects a tag-table slot that names any other
// page, and readMdxOrder reads the root and item length from this page directly.
constexpr int kTagHeaderPage = 4; // the tag header block
// Each node is one kMdxBlock, which is two pages, so the node numbered n from 0 sits at page 6 +
// 2n.
constexpr int kFirstNodePage = 6;

} // namespace

// An item is a 4-byte pointer or record number followed by the key, rounded up to a multiple of 4.
// A 10-byte key gives (10 + 4 + 3) / 4 * 4 = 16.
int mdxItemLength(int keyLength)
{
    return (keyLength + 4 + 3) / 4 * 4;
}

int mdxKeysPerNode(int keyLength)
{
    // Twelve bytes of a block hold no items: the count at 0, the word at 4, and the lone pointer
    // after the last item. A 16-byte item gives (1024 - 12) / 16 = 63 keys.
    return (kMdxBlock - 12) / mdxItemLength(keyLength);
}

void encodeNumericKey(int value, char* out)
{
    // The key is zero-filled first, so unused digit nibbles stay 0, and zero gets a fixed pair of
    // bytes with no digits. Otherwise the first byte is 52 plus the digit count, and the digits
    // follow two to a byte, high nibble first. For -123, byte 0 is 55, byte 1 carries the 0x80
    // sign bit, then come 0x12 and 0x30.
    std::memset(out, 0, kNumericKeyLength);
    if (value == 0) {
        out[0] = 0x34;
        out[1] = 0x01;
        return;
    }
    // The value is widened to qint64 before qAbs so that the lowest int still has a positive
    // magnitude.
    const QByteArray digits = QByteArray::number(qAbs(qint64(value)));
    out[0] = char(52 + digits.size());
    out[1] = char((value < 0 ? 0x80 : 0) | (10 << 2) | 1);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        const int digit = digits[i] - '0';
        out[2 + i / 2] = char(out[2 + i / 2] | (i % 2 == 0 ? digit << 4 : digit));
    }
}

namespace {

// A node of the tree as planned: a run of children (entries of the level below, or keys of
// the leaves).
struct Node
{
    // Index of the first child: into order for a leaf, into the level below otherwise.
    qsizetype first = 0;
    // For a leaf this is its key count; for an interior node it is one more than its keys.
    qsizetype count = 0;
    quint32 lastRecord = 0; // the last key of the subtree, as the record holding it
};

// The tree bottom-up: the leaves, then each interior level, the root's level last.
std::vector<std::vector<Node>> planLevels(const std::vector<quint32>& order, int perNode)
{
    std::vector<std::vector<Node>> levels;
    {
        std::vector<Node> leaves;
        const qsizetype n = qsizetype(order.size());
        // The condition also makes a single empty leaf when order is empty, so the tree always has
        // a root. That leaf's lastRecord of 0 is never used, because a level with one node is
        // never split into keys.
        for (qsizetype at = 0; at < n || leaves.empty(); at += perNode) {
            const qsizetype count = std::min<qsizetype>(perNode, n - at);
            leaves.push_back({at, count, count > 0 ? order[size_t(at + count - 1)] : 0});
        }
        levels.push_back(std::move(leaves));
    }
    // An interior node takes perNode + 1 children, since the last child needs no separator key.
    // With 63 keys per node and 200 records, the leaves hold 63, 63, 63 and 11 keys, then one root
    // has 4 children and the loop stops.
    while (levels.back().size() > 1) {
        const std::vector<Node>& below = levels.back();
        std::vector<Node> level;
        const qsizetype n = qsizetype(below.size());
        for (qsizetype at = 0; at < n; at += perNode + 1) {
            const qsizetype count = std::min<qsizetype>(perNode + 1, n - at);
            // A child's separator is the last key of its subtree, carried up as the record that
            // holds it.
            level.push_back({at, count, below[size_t(at + count - 1)].lastRecord});
        }
        levels.push_back(std::move(level));
    }
    return levels;
}

// The file header, the tag table and the tag header.
void writeHeaders(char* data, const QString& tableBaseName, const MdxTag& tag, quint32 blocks,
                  quint32 firstLeaf, quint32 rootPage, QDate today)
{
    const int keyLength = tag.keyLength;
    // Six header pages plus two pages per node. readMdxTag requires this count to equal the file's
    // size in pages.
    const quint32 totalPages = kFirstNodePage + 2 * blocks;
    data[0] = 0x02;
    putDate(data + 1, today);
    // At most 16 upper-case Latin-1 bytes. The rest stays zero from the buffer, so readMdxTag can
    // read the base name as a zero-ended string.
    const QByteArray base = tableBaseName.toUpper().toLatin1().left(16);
    std::memcpy(data + 4, base.constData(), size_t(base.size()));
    put16(data + 20, 2);
    put16(data + 22, kMdxBlock);
    data[24] = 1;
    data[25] = 48;
    data[26] = 32;
    put16(data + 28, 1);
    data[31] = 0x1B;
    put32(data + 32, totalPages);
    putDate(data + 44, today);
    data[529] = 0x01;

    // Descending is bit 0x08. readMdxTag reads it back from the tag header's copy at byte 8.
    const char keyFormat = char(0x10 | (tag.descending ? 0x08 : 0));
    const QByteArray name = tag.name.toUpper().toLatin1().left(10);
    // The only tag-table slot written: the tag header's page, the name, the key format and the key
    // type.
    char* slot = data + 544;
    put32(slot, kTagHeaderPage);
    std::memcpy(slot + 4, name.constData(), size_t(name.size()));
    slot[15] = keyFormat;
    slot[19] = 0x02;
    slot[20] = tag.keyType;

    // The tag header holds the root page at 0 and again at 252, the node pages at 4, and the key
    // length at 12. It also holds keys per node at 14, the item length at 18 (checked by
    // readMdxTag, used by readMdxOrder), the expression from 24 and the first leaf's page at 248.
    char* header = data + kTagHeaderPage * kMdxPage;
    put32(header, rootPage);
    put32(header + 4, 2 * blocks);
    header[8] = keyFormat;
    header[9] = tag.keyType;
    header[11] = 0x1B;
    put16(header + 12, quint32(keyLength));
    put16(header + 14, quint32(mdxKeysPerNode(keyLength)));
    put16(header + 18, quint32(mdxItemLength(keyLength)));
    header[20] = 2;
    const QByteArray expression = tag.expression.toUpper().toLatin1().left(220);
    std::memcpy(header + 24, expression.constData(), size_t(expression.size()));
    put32(header + 248, firstLeaf);
    put32(header + 252, rootPage);
    putDate(header + 257, today);
}

} // namespace

QByteArray buildMdx(const QString& tableBaseName, const MdxTag& tag,
                    const std::vector<quint32>& order,
                    const std::function<void(quint32 record, char* out)>& key, QDate today)
{
    const int item = mdxItemLength(tag.keyLength);
    const std::vector<std::vector<Node>> levels = planLevels(order, mdxKeysPerNode(tag.keyLength));

    // Pages: leaves first, then each interior level, the root last.
    std::vector<quint32> firstPage(levels.size());
    quint32 blocks = 0;
    // Levels are laid out leaves first, so each level starts at page 6 plus two pages for every
    // node placed before it.
    for (size_t l = 0; l < levels.size(); ++l) {
        firstPage[l] = kFirstNodePage + 2 * blocks;
        blocks += quint32(levels[l].size());
    }
    // The root is the only node of the last level, and therefore the last block.
    const quint32 rootPage = kFirstNodePage + 2 * (blocks - 1);
    QByteArray file(qsizetype(kFirstNodePage + 2 * blocks) * kMdxPage, '\0');
    char* data = file.data();
    writeHeaders(data, tableBaseName, tag, blocks, firstPage[0], rootPage, today);

    // Nodes.
    for (size_t l = 0; l < levels.size(); ++l) {
        const std::vector<Node>& level = levels[l];
        for (size_t i = 0; i < level.size(); ++i) {
            const Node& node = level[i];
            char* block = data + qsizetype(firstPage[l] + 2 * i) * kMdxPage;
            if (l == 0) {
                // A leaf holds its key count, then the page of the leaf to its left (0 for the
                // first leaf), then for each key the 1-based record number with the key bytes at
                // +4. readMdxOrder subtracts the 1 again.
                put32(block, quint32(node.count));
                put32(block + 4, i == 0 ? 0 : firstPage[0] + 2 * quint32(i - 1));
                for (qsizetype k = 0; k < node.count; ++k) {
                    const quint32 record = order[size_t(node.first + k)];
                    put32(block + 8 + k * item, record + 1);
                    key(record, block + 12 + k * item);
                }
            } else {
                const std::vector<Node>& below = levels[l - 1];
                // An interior node stores one key fewer than its children: children 0 to keys-1
                // each carry their subtree's last key. The last child's page sits alone after the
                // last item, which is where readMdxOrder looks for it.
                const qsizetype keys = node.count - 1;
                put32(block, quint32(keys));
                for (qsizetype k = 0; k < node.count; ++k) {
                    const qsizetype child = node.first + k;
                    const quint32 childPage = firstPage[l - 1] + 2 * quint32(child);
                    if (k < keys) {
                        put32(block + 8 + k * item, childPage);
                        key(below[size_t(child)].lastRecord, block + 12 + k * item);
                    } else {
                        put32(block + 8 + keys * item, childPage);
                    }
                }
            }
        }
    }
    return file;
}

std::optional<MdxTag> readMdxTag(File& file, const QString& tableBaseName)
{
    const qint64 size = file.size();
    // The smallest acceptable file holds the six header pages and one node block, in whole pages.
    if (size < kFirstNodePage * kMdxPage + kMdxBlock || size % kMdxPage != 0)
        return std::nullopt;
    QByteArray head(kFirstNodePage * kMdxPage, '\0');
    if (!file.read(0, head.data(), head.size()))
        return std::nullopt;
    const char* data = head.constData();
    // The page count at 32 must match the real size, so a file cut short or grown is rejected.
    if (data[0] != 0x02 || get16(data + 22) != kMdxBlock || data[24] != 1 ||
        get32(data + 32) != quint32(size / kMdxPage) || get16(data + 28) < 1)
        return std::nullopt;
    // constData stops the name at its first zero byte. The comparison ignores case and uses only
    // the first 16 characters of tableBaseName, since writeHeaders truncates it to that length.
    const QByteArray base = QByteArray(data + 4, 16).constData();
    if (QString::fromLatin1(base).compare(tableBaseName.left(16), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const char* slot = data + 544;
    const quint32 headerPage = get32(slot);
    if (headerPage != kTagHeaderPage)
        return std::nullopt;
    MdxTag tag;
    tag.name = QString::fromLatin1(QByteArray(slot + 4, 11).constData());
    const char* header = data + headerPage * kMdxPage;
    tag.keyType = header[9];
    tag.descending = (header[8] & 0x08) != 0;
    tag.keyLength = int(get16(header + 12));
    tag.expression = QString::fromLatin1(QByteArray(header + 24, 221).constData()).trimmed();
    const quint32 root = get32(header);
    // A numeric key must be the 12-byte encoded form, and the stored item length must be the one
    // mdxItemLength derives. The root must also fall on a node page inside the file.
    if ((tag.keyType != 'C' && tag.keyType != 'N') || tag.keyLength < 1 || tag.keyLength > 100 ||
        (tag.keyType == 'N' && tag.keyLength != kNumericKeyLength) ||
        int(get16(header + 18)) != mdxItemLength(tag.keyLength) || tag.name.isEmpty() ||
        tag.expression.isEmpty() || root < kFirstNodePage || root * kMdxPage >= size)
        return std::nullopt;
    return tag;
}

std::optional<std::vector<quint32>> readMdxOrder(File& file)
{
    const qint64 size = file.size();
    char header[24];
    // Only the first 24 bytes of the tag header are read: the root page at 0 and the item length
    // at 18.
    if (size < (kTagHeaderPage + 1) * kMdxPage ||
        !file.read(kTagHeaderPage * kMdxPage, header, sizeof header))
        return std::nullopt;
    const int item = int(get16(header + 18));
    // An item needs a 4-byte pointer and at least 4 key bytes, and one item must fit beside the 12
    // reserved bytes.
    if (item < 8 || item > kMdxBlock - 12)
        return std::nullopt;
    const int perNode = (kMdxBlock - 12) / item;
    // Depth first from the root, children left to right; each node is read once at most.
    std::vector<quint32> order;
    std::vector<quint32> pending{get32(header)};
    // The budget is one visit more than there are blocks in the file. A tree whose pages point
    // back into itself uses it up and yields nothing instead of looping.
    qint64 nodesLeft = size / kMdxBlock + 1;
    QByteArray block(kMdxBlock, '\0');
    while (!pending.empty()) {
        const quint32 page = pending.back();
        pending.pop_back();
        if (--nodesLeft < 0 || page < kFirstNodePage ||
            qint64(page) * kMdxPage + kMdxBlock > size ||
            !file.read(qint64(page) * kMdxPage, block.data(), kMdxBlock))
            return std::nullopt;
        const char* node = block.constData();
        const quint32 keys = get32(node);
        // A larger count would take the items, and the word after them, past the end of the block.
        if (keys > quint32(perNode))
            return std::nullopt;
        // The word after the last item is 0 in a leaf, as buildMdx leaves it, and the rightmost
        // child's page in an interior node.
        const quint32 last = get32(node + 8 + keys * item);
        if (last == 0) {
            for (quint32 k = 0; k < keys; ++k) {
                const quint32 record = get32(node + 8 + k * item);
                if (record == 0)
                    return std::nullopt;
                order.push_back(record - 1);
            }
            continue;
        }
        // The rightmost child goes on the stack first, so the leftmost is read next.
        pending.push_back(last);
        for (quint32 k = keys; k-- > 0;)
            pending.push_back(get32(node + 8 + k * item));
    }
    return order;
}

} // namespace t7::dbf
