/*
 * Checks the text codec used for instrument replies: each byte travels as two characters, and an
 * archive is a run of such pairs between an 'S' and a 'P' marker in a receive buffer. Each test
 * copies a reply into a new heap buffer. It then calls DecodeByte, DecodeWord, FindMarker or
 * DecodeArchive on that buffer and either compares the result or expects a DecodeError.
 * EncodeBytes is checked as the inverse of decoding. WriteDumpFile is checked as writing a span of
 * the image byte for byte.
 */
#include "common/error.h"
#include "device/codec.h"
#include "tests/support/test_main.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace t7;

class TestCodec : public QObject
{
    Q_OBJECT

    std::unique_ptr<ReceiveBuffer> fresh(QByteArrayView text)
    {
        // The text goes to the start of the buffer, where every decoder in these tests reads from
        // offset 0.
        auto buffer = std::make_unique<ReceiveBuffer>();
        std::copy(text.begin(), text.end(), buffer->bytes.begin());
        return buffer;
    }

private slots:
    void decodeByte_data()
    {
        QTest::addColumn<QByteArray>("pair");
        QTest::addColumn<int>("value"); // -1: decoding error
        // The first character gives the low four bits and the second the high four, each as its
        // distance above '0'. So "21" is 2 + 1*16 = 18, ":0" is 10, and "0?" is 0 + 15*16 = 240.
        QTest::newRow("00") << QByteArray("00") << 0;
        QTest::newRow("21") << QByteArray("21") << 18;
        QTest::newRow("20") << QByteArray("20") << 2;
        QTest::newRow(":0") << QByteArray(":0") << 10;
        QTest::newRow("?0") << QByteArray("?0") << 15;
        QTest::newRow("0?") << QByteArray("0?") << 240;
        QTest::newRow("??") << QByteArray("??") << 255;
        // '/' lies one below '0', so its digit is -1 and decoding throws. '@' lies 16 above, so
        // "@0" gives 16 + 0 = 16, which still fits a byte. "0@" gives 16*16 = 256, which does not.
        QTest::newRow("/0 is -1") << QByteArray("/0") << -1;
        QTest::newRow("@0 only the value is bounded") << QByteArray("@0") << 16;
        QTest::newRow("0@ is 256") << QByteArray("0@") << -1;
    }
    void decodeByte()
    {
        QFETCH(QByteArray, pair);
        QFETCH(int, value);
        auto buffer = fresh(pair);
        // A negative expected value marks the rows that must throw instead of returning.
        if (value < 0)
            QVERIFY_THROWS_EXCEPTION(DecodeError, DecodeByte(*buffer, 0));
        else
            QCOMPARE(DecodeByte(*buffer, 0), value);
    }

    void decodeOutsideBuffer()
    {
        auto buffer = fresh("00");
        // At kReceiveBufferSize - 1 only one character is left for a two-character pair. Offset -1
        // lies before the buffer. A word at kReceiveBufferSize - 3 needs four characters but has
        // three.
        QVERIFY_THROWS_EXCEPTION(DecodeError, DecodeByte(*buffer, kReceiveBufferSize - 1));
        QVERIFY_THROWS_EXCEPTION(DecodeError, DecodeByte(*buffer, -1));
        QVERIFY_THROWS_EXCEPTION(DecodeError, DecodeWord(*buffer, kReceiveBufferSize - 3));
    }

    void decodeWord()
    {
        // A word is two pairs, low byte first: "1000" gives bytes 1 and 0, so 1, and "0010" gives
        // 0 and 1, so 256.
        QCOMPARE(DecodeWord(*fresh("1000"), 0), 1);
        QCOMPARE(DecodeWord(*fresh("0010"), 0), 256);
        QCOMPARE(DecodeWord(*fresh("????"), 0), 65535);
        QVERIFY_THROWS_EXCEPTION(DecodeError, DecodeWord(*fresh("00/0"), 0));
    }

    void findMarker()
    {
        auto buffer = fresh("12S34P56P");
        // The first occurrence wins: 'P' is found at 5 although another sits at 8. A marker that
        // is absent gives kReceiveBufferSize.
        QCOMPARE(FindMarker(*buffer, 'S'), 2);
        QCOMPARE(FindMarker(*buffer, 'P'), 5);
        QCOMPARE(FindMarker(*buffer, 'Z'), kReceiveBufferSize);
    }

    void decodeArchive()
    {
        auto image = std::make_unique<DeviceImage>();
        image->bytes.fill(0xAA);
        // The body "1000" decodes to the bytes 1 and 0, and the return value is that byte count,
        // 2. The image bytes are written from index 0 and nothing past them is touched.
        QCOMPARE(DecodeArchive(*fresh("S1000P"), *image), 2);
        QCOMPARE(image->bytes[0], 1);
        QCOMPARE(image->bytes[1], 0);
        QCOMPARE(image->bytes[2], 0xAA); // the rest stays as it was
    }

    void malformedArchives_data()
    {
        QTest::addColumn<QByteArray>("reply");
        // An odd number of body characters, an empty body, markers in the wrong order, a missing
        // 'P' and an undecodable pair must each throw.
        QTest::newRow("odd body") << QByteArray("S100P");
        QTest::newRow("empty body") << QByteArray("SP");
        QTest::newRow("P before S") << QByteArray("P10S");
        QTest::newRow("no P") << QByteArray("S1000");
        QTest::newRow("bad pair") << QByteArray("S10/0P");
    }
    void malformedArchives()
    {
        QFETCH(QByteArray, reply);
        auto image = std::make_unique<DeviceImage>();
        QVERIFY_THROWS_EXCEPTION(DecodeError, DecodeArchive(*fresh(reply), *image));
    }

    void badPairKeepsBytesBefore()
    {
        auto image = std::make_unique<DeviceImage>();
        // Bytes are stored as they are decoded, so the pairs before "/0" are already in the image
        // when the throw comes.
        QVERIFY_THROWS_EXCEPTION(DecodeError, DecodeArchive(*fresh("S1020/0P"), *image));
        QCOMPARE(image->bytes[0], 1);
        QCOMPARE(image->bytes[1], 2);
    }

    void longestArchive()
    {
        auto buffer = std::make_unique<ReceiveBuffer>();
        auto image = std::make_unique<DeviceImage>();
        // 65535 pairs of "11" decode to 65535 bytes of 0x11, and index 65535 is left as the new
        // image had it.
        QByteArray reply = "S" + QByteArray(2 * 65535, '1') + "P";
        std::copy(reply.begin(), reply.end(), buffer->bytes.begin());
        QCOMPARE(DecodeArchive(*buffer, *image), 65535);
        QCOMPARE(image->bytes[65534], 0x11);
        QCOMPARE(image->bytes[65535], 0);

        // One pair more, 65536 bytes, must throw instead of decoding.
        reply = "S" + QByteArray(2 * 65536, '1') + "P";
        std::copy(reply.begin(), reply.end(), buffer->bytes.begin());
        QVERIFY_THROWS_EXCEPTION(DecodeError, DecodeArchive(*buffer, *image));
    }

    void shorterArchiveLeavesTail()
    {
        auto image = std::make_unique<DeviceImage>();
        QCOMPARE(DecodeArchive(*fresh("S" + EncodeBytes("\x05\x06\x07\x08") + "P"), *image), 4);
        // The second, one-byte archive overwrites only index 0, so bytes 1 to 3 still hold 6, 7
        // and 8 from the first.
        QCOMPARE(DecodeArchive(*fresh("S" + EncodeBytes("\x09") + "P"), *image), 1);
        QCOMPARE(image->bytes[0], 9);
        QCOMPARE(image->bytes[1], 6);
        QCOMPARE(image->bytes[3], 8);
    }

    void encodeIsTheInverse()
    {
        // Encoding writes the low digit first, as decoding reads it: 0x12 gives "21" and 0xF0
        // gives "0?".
        QCOMPARE(EncodeBytes(QByteArray("\x12\xF0", 2)), QByteArray("210?"));
        QByteArray all;
        for (int i = 0; i < 256; ++i)
            all.append(char(i));
        // All 256 byte values are encoded, wrapped in markers and decoded back, so each one must
        // round-trip.
        auto buffer = fresh("S" + EncodeBytes(all) + "P");
        auto image = std::make_unique<DeviceImage>();
        QCOMPARE(DecodeArchive(*buffer, *image), 256);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(image->bytes.data()), 256), all);
    }

    void dumpFile()
    {
        QTemporaryDir dir;
        auto image = std::make_unique<DeviceImage>();
        image->bytes[0] = 7;
        image->bytes[2] = 9;
        const QString path = dir.filePath(QStringLiteral("a.bin"));
        // Only the three-byte span is written, including the untouched 0 at index 1.
        WriteDumpFile(path, image->view().first(3));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("\x07\x00\x09", 3));
        // A path whose parent directory "no" does not exist inside the temporary directory must
        // throw Error.
        QVERIFY_THROWS_EXCEPTION(
            Error, WriteDumpFile(dir.filePath(QStringLiteral("no/x.bin")), image->view().first(3)));
    }
};

T7_TEST_GUILESS_MAIN(TestCodec)
#include "tst_codec.moc"
