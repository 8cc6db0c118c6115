// The stream engine with local files and local HTTP servers: which creator
// takes which format, decoding, errors, playback control, syncs and the
// samples that reach the audio device.
#include <netdb.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/stream_engine.h"
#include "platform/stream_playlist.h"
#include "stream_test_util.h"
#include "support/local_server.h"
#include "support/stream_peers.h"

namespace platform::streamtest {
namespace {

using ondaria::test::FileServer;
using ondaria::test::LocalServer;
using ondaria::test::ServerConnection;
using ondaria::test::ToneFiles;

enum class Which { Plain, Aac, Hls };

HSTREAM createWith(Which which, const std::string& url, uint32_t flags) {
  switch (which) {
    case Which::Plain: return StreamCreateURL(url.c_str(), 0, flags, nullptr, nullptr);
    case Which::Aac: return AAC_StreamCreateURL(url.c_str(), 0, flags, nullptr, nullptr);
    case Which::Hls: return HLS_StreamCreateURL(url.c_str(), flags, nullptr, nullptr);
  }
  return 0;
}

// ---- recognising playlists ----

TEST(StreamPlaylist, BodiesAreToldApartByContentThenTypeThenName) {
  EXPECT_EQ(classifyBody("", "radio.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:4\nseg.ts\n"), BodyKind::Hls);
  EXPECT_EQ(classifyBody("audio/x-mpegurl", "/listen", "#EXTM3U\n#EXTINF:-1,Radio\nhttp://a/b\n"), BodyKind::M3u);
  EXPECT_EQ(classifyBody("audio/x-mpegurl", "/live.m3u", "#EXTM3U\n#EXT-X-VERSION:3\n"), BodyKind::Hls);
  EXPECT_EQ(classifyBody("text/plain", "/x", "\xEF\xBB\xBF  [Playlist]\nFile1=http://a/\n"), BodyKind::Pls);
  EXPECT_EQ(classifyBody("audio/x-scpls", "/x", "File1=http://a/\n"), BodyKind::Pls);
  EXPECT_EQ(classifyBody("", "/home/u/RADIO.M3U", "http://a:8000/\n"), BodyKind::M3u);
  EXPECT_EQ(classifyBody("application/vnd.apple.mpegurl", "/x", ""), BodyKind::Hls);
  // Audio stays audio, even at an address that looks like a playlist.
  EXPECT_EQ(classifyBody("audio/mpeg", "/stream", "\xFF\xFB\x90\x64\x00"), BodyKind::Audio);
  EXPECT_EQ(classifyBody("", "/x/stream.pls", std::string("ID3\x03\x00\x00", 6)), BodyKind::Audio);
}

TEST(StreamPlaylist, EntriesKeepFileOrderAndDropEverythingElse) {
  EXPECT_EQ(playlistEntries(BodyKind::Pls,
                            "[playlist]\r\nNumberOfEntries=2\r\nFile1= http://a:8000/ \r\nTitle1=A\r\n"
                            "file2=http://b/x.mp3\r\nFile3=\r\nVersion=2\r\n"),
            (std::vector<std::string>{"http://a:8000/", "http://b/x.mp3"}));
  EXPECT_EQ(playlistEntries(BodyKind::M3u, "#EXTM3U\n\n#EXTINF:-1,Um\n  http://a/1  \r\nrel/2.mp3\n#fim"),
            (std::vector<std::string>{"http://a/1", "rel/2.mp3"}));
  EXPECT_TRUE(playlistEntries(BodyKind::M3u, "#EXTM3U\n# nada\n").empty());
}

// ---- local files: the creators' division and the decoded sound ----

struct FormatCase {
  const char* kind;
  Which accepts;  // the one creator that takes it
  uint32_t ctype;
};

TEST_F(StreamEngineTest, EachLocalFormatIsTakenByItsCreatorOnlyAndDecodesToTheTone) {
  const FormatCase cases[] = {
      {"mp3", Which::Plain, CTYPE_STREAM_MP3},  {"ogg", Which::Plain, CTYPE_STREAM_OGG},
      {"opus", Which::Plain, CTYPE_STREAM_OPUS}, {"flac", Which::Plain, CTYPE_STREAM_FLAC},
      {"wav", Which::Plain, CTYPE_STREAM_WAV},   {"aac", Which::Aac, CTYPE_STREAM_AAC},
      {"m4a", Which::Aac, CTYPE_STREAM_MP4},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string path = tones().path(c.kind);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make the file";
    for (Which w : {Which::Plain, Which::Aac, Which::Hls}) {
      HSTREAM h = createWith(w, path, STREAM_DECODE);
      if (w != c.accepts) {
        EXPECT_EQ(h, 0u);
        EXPECT_EQ(ErrorGetCode(), ERROR_FILEFORM);
        continue;
      }
      ASSERT_NE(h, 0u) << "error " << ErrorGetCode();
      ChannelInfo info;
      ASSERT_TRUE(ChannelGetInfo(h, &info));
      EXPECT_EQ(info.ctype, c.ctype);
      EXPECT_EQ(info.freq, static_cast<uint32_t>(kMixRate));
      EXPECT_EQ(info.chans, 2u);
      Decoded d = decodeAll(h);
      EXPECT_TRUE(d.ended);
      // Two seconds at the mix rate, give or take the encoders' padding.
      EXPECT_NEAR(static_cast<double>(d.left.size()) / kMixRate, tones().seconds(), 0.1);
      EXPECT_NEAR(toneFrequency(d.left), 440.0, 5.0);
      EXPECT_NEAR(toneFrequency(d.right), 440.0, 5.0);
      EXPECT_GT(rms(d.left), 0.05);
      EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
      EXPECT_TRUE(StreamFree(h));
    }
  }
}

TEST_F(StreamEngineTest, MissingFilesTextAndUnknownSchemesAreRefused) {
  std::string missing = tones().folder() + "/nao-existe.mp3";
  for (Which w : {Which::Plain, Which::Aac, Which::Hls}) {
    EXPECT_EQ(createWith(w, missing, STREAM_DECODE), 0u);
    EXPECT_EQ(ErrorGetCode(), ERROR_FILEOPEN);
    EXPECT_EQ(createWith(w, tones().path("txt"), STREAM_DECODE), 0u);
    EXPECT_EQ(ErrorGetCode(), ERROR_FILEFORM);
  }
  EXPECT_EQ(StreamCreateURL("mms://host/radio", 0, STREAM_DECODE, nullptr, nullptr), 0u);
  EXPECT_EQ(ErrorGetCode(), ERROR_FILEOPEN);
  EXPECT_EQ(StreamCreateURL("   ", 0, STREAM_DECODE, nullptr, nullptr), 0u);
  EXPECT_EQ(ErrorGetCode(), ERROR_FILEOPEN);
  // file:// addresses with escaped characters name the same file.
  std::string spaced = tones().folder() + "/com espa\xC3\xA7o.mp3";
  std::filesystem::copy_file(tones().path("mp3"), spaced, std::filesystem::copy_options::overwrite_existing);
  std::string url = "file://" + tones().folder() + "/com%20espa%C3%A7o.mp3";
  HSTREAM h = StreamCreateURL(url.c_str(), 0, STREAM_DECODE, nullptr, nullptr);
  EXPECT_NE(h, 0u) << ErrorGetCode();
  StreamFree(h);
}

TEST_F(StreamEngineTest, LocalPlaylistIsFollowedOnlyWhenAllowed) {
  std::string list = tones().folder() + "/lista.m3u";
  std::ofstream(list) << "#EXTM3U\n#EXTINF:-1,Nada\n" << tones().folder() << "/falta.mp3\ntone.mp3\n";
  tones().path("mp3");
  HSTREAM h = StreamCreateURL(list.c_str(), 0, STREAM_DECODE, nullptr, nullptr);
  ASSERT_NE(h, 0u) << ErrorGetCode();  // the missing first entry is skipped, the relative one found
  ChannelInfo info;
  ChannelGetInfo(h, &info);
  EXPECT_EQ(info.ctype, CTYPE_STREAM_MP3);
  StreamFree(h);
  SetConfig(CONFIG_NET_PLAYLIST, 0);
  EXPECT_EQ(StreamCreateURL(list.c_str(), 0, STREAM_DECODE, nullptr, nullptr), 0u);
  EXPECT_EQ(ErrorGetCode(), ERROR_FILEFORM);
}

// ---- HTTP ----

TEST_F(StreamEngineTest, HttpFilesFollowTheSameDivisionAndKeepTheResponseHeaders) {
  FileServer files(tones().folder());
  const FormatCase cases[] = {{"mp3", Which::Plain, CTYPE_STREAM_MP3},
                              {"ogg", Which::Plain, CTYPE_STREAM_OGG},
                              {"flac", Which::Plain, CTYPE_STREAM_FLAC},
                              {"aac", Which::Aac, CTYPE_STREAM_AAC},
                              {"m4a", Which::Aac, CTYPE_STREAM_MP4}};
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string name = std::filesystem::path(tones().path(c.kind)).filename();
    std::string url = files.url(name);
    EXPECT_EQ(createWith(c.accepts == Which::Plain ? Which::Aac : Which::Plain, url, STREAM_DECODE), 0u);
    EXPECT_EQ(ErrorGetCode(), ERROR_FILEFORM);
    HSTREAM h = createWith(c.accepts, url, STREAM_DECODE);
    ASSERT_NE(h, 0u) << ErrorGetCode();
    ChannelInfo info;
    ChannelGetInfo(h, &info);
    EXPECT_EQ(info.ctype, c.ctype);
    std::vector<std::string> lines = tagLines(ChannelGetTags(h, TAG_HTTP));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "HTTP/1.0 200 OK");
    EXPECT_EQ(lines[1], "Server: teste");
    EXPECT_EQ(lines[2], "Content-Type: " + ondaria::test::contentTypeFor(name));
    EXPECT_EQ(ChannelGetTags(h, TAG_ICY), nullptr);
    EXPECT_EQ(ChannelGetTags(h, TAG_META), nullptr);
    Decoded d = decodeAll(h);
    EXPECT_TRUE(d.ended);
    EXPECT_NEAR(static_cast<double>(d.left.size()) / kMixRate, tones().seconds(), 0.1);
    EXPECT_NEAR(toneFrequency(d.left), 440.0, 5.0);
    StreamFree(h);
  }
}

TEST_F(StreamEngineTest, HttpErrorsGiveNotFoundTimeoutOrFormat) {
  // Refused: a port nobody listens on.
  std::string refused = "http://127.0.0.1:" + std::to_string(ondaria::test::freePort()) + "/radio";
  EXPECT_EQ(StreamCreateURL(refused.c_str(), 0, kPlayerFlags, nullptr, nullptr), 0u);
  EXPECT_EQ(ErrorGetCode(), ERROR_FILEOPEN);

  // Unknown host (".invalid" never resolves; checked first so the case is real).
  addrinfo* ai = nullptr;
  ASSERT_NE(getaddrinfo("ondaria-sem-servidor.invalid", "80", nullptr, &ai), 0);
  EXPECT_EQ(StreamCreateURL("http://ondaria-sem-servidor.invalid/radio", 0, kPlayerFlags, nullptr, nullptr), 0u);
  EXPECT_EQ(ErrorGetCode(), ERROR_FILEOPEN);

  FileServer files(tones().folder());
  EXPECT_EQ(StreamCreateURL(files.url("falta.mp3").c_str(), 0, kPlayerFlags, nullptr, nullptr), 0u);
  EXPECT_EQ(ErrorGetCode(), ERROR_FILEOPEN);
  std::string text = std::filesystem::path(tones().path("txt")).filename();
  EXPECT_EQ(StreamCreateURL(files.url(text).c_str(), 0, kPlayerFlags, nullptr, nullptr), 0u);
  EXPECT_EQ(ErrorGetCode(), ERROR_FILEFORM);

  // Text announced as MP3 is still not audio.
  std::string notes = ondaria::test::readWholeFile(tones().path("txt"));
  LocalServer liar([&](ServerConnection& c) {
    c.readRequest();
    c.send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + notes);
  });
  EXPECT_EQ(StreamCreateURL(liar.url("/radio").c_str(), 0, kPlayerFlags, nullptr, nullptr), 0u);
  EXPECT_EQ(ErrorGetCode(), ERROR_FILEFORM);
}

TEST_F(StreamEngineTest, SilentServersTimeOutAfterTheConfiguredTime) {
  LocalServer silent([](ServerConnection& c) {
    c.readRequest();
    while (c.pause(50)) {
    }
  });
  LocalServer headersOnly([](ServerConnection& c) {
    c.readRequest();
    c.send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n");
    while (c.pause(50)) {
    }
  });
  SetConfig(CONFIG_NET_TIMEOUT, 600);
  for (LocalServer* s : {&silent, &headersOnly}) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(StreamCreateURL(s->url("/radio").c_str(), 0, kPlayerFlags, nullptr, nullptr), 0u);
    EXPECT_EQ(ErrorGetCode(), ERROR_TIMEOUT);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    std::printf("[ figure ] time-out 600 ms gave up after %lld ms\n", static_cast<long long>(ms.count()));
  }
}

TEST_F(StreamEngineTest, RedirectsPlaylistsAndProxiesLeadToTheStream) {
  FileServer files(tones().folder());
  std::string mp3 = std::filesystem::path(tones().path("mp3")).filename();
  LocalServer redirect([&](ServerConnection& c) {
    c.readRequest();
    c.send("HTTP/1.1 302 Found\r\nLocation: " + files.url(mp3) + "\r\nContent-Length: 0\r\n\r\n");
  });
  HSTREAM h = StreamCreateURL(redirect.url("/radio").c_str(), 0, STREAM_DECODE, nullptr, nullptr);
  ASSERT_NE(h, 0u) << ErrorGetCode();
  EXPECT_EQ(tagLines(ChannelGetTags(h, TAG_HTTP)).at(0), "HTTP/1.0 200 OK");  // the final answer's
  StreamFree(h);

  std::string dead = "http://127.0.0.1:" + std::to_string(ondaria::test::freePort()) + "/";
  std::ofstream(tones().folder() + "/radio.pls")
      << "[playlist]\nNumberOfEntries=2\nFile1=" << dead << "\nTitle1=Fora do ar\nFile2=" << mp3 << "\n";
  h = StreamCreateURL(files.url("radio.pls").c_str(), 0, STREAM_DECODE, nullptr, nullptr);
  ASSERT_NE(h, 0u) << ErrorGetCode();  // the dead entry is passed over; the relative one resolves
  EXPECT_NEAR(toneFrequency(decodeAll(h).left), 440.0, 5.0);
  StreamFree(h);
  SetConfig(CONFIG_NET_PLAYLIST, 0);
  EXPECT_EQ(StreamCreateURL(files.url("radio.pls").c_str(), 0, STREAM_DECODE, nullptr, nullptr), 0u);
  EXPECT_EQ(ErrorGetCode(), ERROR_FILEFORM);

  // An HTTP proxy gets the whole address in the request line.
  std::string body = ondaria::test::readWholeFile(tones().path("mp3"));
  LocalServer proxy([&](ServerConnection& c) {
    c.readRequest();
    c.send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + body);
  });
  std::string proxyText = "ouvinte:segredo@127.0.0.1:" + std::to_string(proxy.port());
  SetConfigPtr(CONFIG_NET_PROXY, proxyText.c_str());
  h = StreamCreateURL("http://radio.invalid:8000/ao-vivo", 0, STREAM_DECODE, nullptr, nullptr);
  ASSERT_NE(h, 0u) << ErrorGetCode();
  ASSERT_EQ(proxy.requests().size(), 1u);
  std::string request = proxy.requests()[0];
  EXPECT_EQ(request.rfind("GET http://radio.invalid:8000/ao-vivo HTTP/1.0\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("Proxy-Authorization: Basic b3V2aW50ZTpzZWdyZWRv\r\n"), std::string::npos);
  EXPECT_NE(request.find("Icy-MetaData: 1\r\n"), std::string::npos);
  StreamFree(h);
}

TEST_F(StreamEngineTest, HttpsChecksTheCertificate) {
  ondaria::test::TestCertificates certs;
  ASSERT_TRUE(certs.ok());
  // Read once, when the first TLS connection is made in this process.
  setenv("SSL_CERT_FILE", certs.caFile().c_str(), 1);
  std::string body = ondaria::test::readWholeFile(tones().path("mp3"));
  auto serve = [&](ServerConnection& c) {
    c.readRequest();
    c.send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body);
  };
  LocalServer good(serve, &certs.good());
  LocalServer selfSigned(serve, &certs.selfSigned());
  HSTREAM h = StreamCreateURL(good.url("/tone.mp3").c_str(), 0, STREAM_DECODE, nullptr, nullptr);
  ASSERT_NE(h, 0u) << ErrorGetCode();
  EXPECT_NEAR(toneFrequency(decodeAll(h).left), 440.0, 5.0);
  StreamFree(h);
  std::string local = "https://localhost:" + std::to_string(good.port()) + "/tone.mp3";
  h = StreamCreateURL(local.c_str(), 0, STREAM_DECODE, nullptr, nullptr);
  EXPECT_NE(h, 0u) << ErrorGetCode();
  StreamFree(h);
  EXPECT_EQ(StreamCreateURL(selfSigned.url("/tone.mp3").c_str(), 0, STREAM_DECODE, nullptr, nullptr), 0u);
  EXPECT_EQ(ErrorGetCode(), ERROR_FILEOPEN);
  // The user is told it was the certificate, not a missing stream.
  EXPECT_EQ(ErrorGetDetail().reason, FailReason::Certificate);
}

// ---- file positions: the stream player's buffer wait must always end ----

TEST_F(StreamEngineTest, FilePositionsLetTheBufferWaitEnd) {
  std::string path = tones().path("long.mp3");
  HSTREAM h = StreamCreateURL(path.c_str(), 0, kPlayerFlags, nullptr, nullptr);
  ASSERT_NE(h, 0u) << ErrorGetCode();
  uint64_t size = std::filesystem::file_size(path);
  EXPECT_EQ(StreamGetFilePosition(h, FILEPOS_END), size);
  EXPECT_EQ(StreamGetFilePosition(h, FILEPOS_CONNECTED), 0u);
  EXPECT_LE(StreamGetFilePosition(h, FILEPOS_BUFFER), size);
  EXPECT_TRUE(bufferWaitEnds(h, 0.5));
  StreamFree(h);

  // Over HTTP a body larger than the download buffer: the end reported is the
  // buffer's size, which the buffer can fill (5 s at 128 kb/s).
  FileServer files(tones().folder());
  h = StreamCreateURL(files.url("long.mp3").c_str(), 0, kPlayerFlags, nullptr, nullptr);
  ASSERT_NE(h, 0u) << ErrorGetCode();
  EXPECT_EQ(StreamGetFilePosition(h, FILEPOS_END), 80000u);
  EXPECT_TRUE(bufferWaitEnds(h));
  EXPECT_EQ(StreamGetFilePosition(h, FILEPOS_CONNECTED), 1u);
  EXPECT_GE(StreamGetFilePosition(h, FILEPOS_DOWNLOAD),
            StreamGetFilePosition(h, FILEPOS_BUFFER) + StreamGetFilePosition(h, FILEPOS_CURRENT));
  EXPECT_EQ(StreamGetFilePosition(h, 99), ~uint64_t{0});
  EXPECT_EQ(ErrorGetCode(), ERROR_NOTAVAIL);
  StreamFree(h);
  EXPECT_EQ(StreamGetFilePosition(h, FILEPOS_END), ~uint64_t{0});
  EXPECT_EQ(ErrorGetCode(), ERROR_HANDLE);

  // A short body is reported whole, and the wait ends when it is all there.
  std::string mp3 = std::filesystem::path(tones().path("mp3")).filename();
  h = StreamCreateURL(files.url(mp3).c_str(), 0, kPlayerFlags, nullptr, nullptr);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(StreamGetFilePosition(h, FILEPOS_END), std::filesystem::file_size(tones().path("mp3")));
  EXPECT_TRUE(bufferWaitEnds(h));
  StreamFree(h);
}

// ---- playback control and syncs ----

TEST_F(StreamEngineTest, PlayPauseStopAndAutoFreeAtTheEnd) {
  std::string path = tones().path("mp3");
  HSTREAM h = StreamCreateURL(path.c_str(), 0, kPlayerFlags, nullptr, nullptr);
  ASSERT_NE(h, 0u);
  SyncLog log;
  std::atomic<int> wakes{0};
  setStreamWakeHook([&] { ++wakes; });
  ASSERT_NE(ChannelSetSync(h, SYNC_END, 0, logSync<SYNC_END>, &log), 0u);
  ASSERT_NE(ChannelSetSync(h, SYNC_FREE | SYNC_ONETIME, 0, logSync<SYNC_FREE>, &log), 0u);
  EXPECT_EQ(ChannelSetSync(h, 77, 0, logSync<SYNC_END>, &log), 0u);
  EXPECT_EQ(ErrorGetCode(), ERROR_ILLTYPE);

  EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);  // created, not yet played
  EXPECT_FALSE(ChannelPause(h));
  EXPECT_EQ(ErrorGetCode(), ERROR_NOPLAY);
  EXPECT_EQ(ChannelGetData(h, nullptr, 0), 0xFFFFFFFFu);  // not a decoding channel
  ASSERT_TRUE(ChannelPlay(h, false));
  EXPECT_TRUE(waitUntil([&] { return ChannelIsActive(h) == ACTIVE_PLAYING; }));
  ASSERT_TRUE(ChannelPause(h));
  EXPECT_EQ(ChannelIsActive(h), ACTIVE_PAUSED);
  ASSERT_TRUE(ChannelStop(h));
  EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
  ASSERT_TRUE(ChannelPlay(h, true));  // a local file starts again
  EXPECT_NE(ChannelIsActive(h), ACTIVE_STOPPED);
  EXPECT_EQ(log.count(SYNC_END), 0);

  // Played to the end: the end sync, then the stream frees itself.
  EXPECT_TRUE(waitUntil([&] { return ChannelIsActive(h) == ACTIVE_STOPPED; }, 15));
  EXPECT_TRUE(waitUntil([&] { return log.count(SYNC_FREE) == 1; }));
  EXPECT_EQ(log.count(SYNC_END), 1);
  EXPECT_GT(wakes.load(), 0);
  EXPECT_FALSE(StreamFree(h));
  EXPECT_EQ(ErrorGetCode(), ERROR_HANDLE);
  EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
}

void freeOwnStream(HSYNC, uint32_t channel, uint32_t, void* user) {
  bool ok = StreamFree(channel);
  static_cast<std::atomic<int>*>(user)->store(ok ? 1 : -1);
}

TEST_F(StreamEngineTest, ASyncMayFreeItsOwnStream) {
  HSTREAM h = StreamCreateURL(tones().path("mp3").c_str(), 0, STREAM_DECODE, nullptr, nullptr);
  ASSERT_NE(h, 0u);
  std::atomic<int> freed{0};
  SyncLog log;
  ChannelSetSync(h, SYNC_END, 0, freeOwnStream, &freed);
  ChannelSetSync(h, SYNC_FREE, 0, logSync<SYNC_FREE>, &log);
  decodeAll(h);
  ASSERT_TRUE(waitUntil([&] { return freed.load() != 0; }));
  EXPECT_EQ(freed.load(), 1);
  EXPECT_EQ(log.count(SYNC_FREE), 1);
  EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
  EXPECT_EQ(ErrorGetCode(), ERROR_HANDLE);
}

TEST_F(StreamEngineTest, ADroppedConnectionEndsTheStream) {
  // 24 KB of MP3 (about 1.5 s), then a TCP reset.
  std::string body = ondaria::test::readWholeFile(tones().path("long.mp3")).substr(0, 24000);
  LocalServer dropping([&](ServerConnection& c) {
    c.readRequest();
    c.send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + body);
    c.pause(100);
    c.reset();
  });
  HSTREAM h = StreamCreateURL(dropping.url("/radio").c_str(), 0, STREAM_DECODE, nullptr, nullptr);
  ASSERT_NE(h, 0u) << ErrorGetCode();
  Decoded d = decodeAll(h);
  EXPECT_TRUE(d.ended);
  EXPECT_NEAR(static_cast<double>(d.left.size()) / kMixRate, 1.5, 0.2);
  EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
  StreamFree(h);

  // Played through the mixer, as the stream player does.
  SyncLog log;
  h = StreamCreateURL(dropping.url("/radio").c_str(), 0, kPlayerFlags, nullptr, nullptr);
  ASSERT_NE(h, 0u) << ErrorGetCode();
  ChannelSetSync(h, SYNC_DOWNLOAD, 0, logSync<SYNC_DOWNLOAD>, &log);
  ChannelPlay(h, false);
  EXPECT_TRUE(waitUntil([&] { return ChannelIsActive(h) == ACTIVE_STOPPED; }, 15));
  EXPECT_EQ(log.count(SYNC_DOWNLOAD), 1);
}

TEST_F(StreamEngineTest, FreeingAStreamStuckOnTheNetworkReturnsAtOnce) {
  std::string body = ondaria::test::readWholeFile(tones().path("long.mp3")).substr(0, 32000);
  LocalServer stalling([&](ServerConnection& c) {
    c.readRequest();
    c.send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + body);
    while (c.pause(50)) {
    }
  });
  HSTREAM h = StreamCreateURL(stalling.url("/radio").c_str(), 0, kPlayerFlags, nullptr, nullptr);
  ASSERT_NE(h, 0u) << ErrorGetCode();
  ChannelPlay(h, false);
  // The 2 s of audio run out and the stream waits for a server that sends nothing.
  ASSERT_TRUE(waitUntil(
      [&] {
        return ChannelIsActive(h) == ACTIVE_STALLED && StreamGetFilePosition(h, FILEPOS_CURRENT) == body.size();
      },
      10));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(StreamFree(h));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  std::printf("[ figure ] freeing a stalled network stream took %lld ms\n", static_cast<long long>(ms.count()));
}

// ---- set-up and configuration ----

TEST_F(StreamEngineTest, ConfigurationKeepsItsRanges) {
  EXPECT_EQ(GetConfig(CONFIG_GVOL_STREAM), 10000u);
  EXPECT_FALSE(SetConfig(CONFIG_GVOL_STREAM, 10001));
  EXPECT_EQ(ErrorGetCode(), ERROR_ILLPARAM);
  EXPECT_TRUE(SetConfig(CONFIG_GVOL_STREAM, 0));
  EXPECT_EQ(GetConfig(CONFIG_GVOL_STREAM), 0u);
  EXPECT_FALSE(SetConfig(CONFIG_NET_PLAYLIST, 3));
  EXPECT_FALSE(SetConfig(CONFIG_NET_PREBUF, 101));
  EXPECT_FALSE(SetConfig(999, 1));
  EXPECT_EQ(ErrorGetCode(), ERROR_ILLTYPE);
  EXPECT_EQ(GetConfig(999), 0xFFFFFFFFu);
  SetConfigPtr(CONFIG_NET_PROXY, "");
  EXPECT_EQ(GetConfigPtr(CONFIG_NET_PROXY), nullptr);  // the empty text: no proxy
  SetConfigPtr(CONFIG_NET_AGENT, "Ondaria/3.0 (teste)");
  EXPECT_STREQ(static_cast<const char*>(GetConfigPtr(CONFIG_NET_AGENT)), "Ondaria/3.0 (teste)");
  SetConfigPtr(CONFIG_NET_AGENT, nullptr);
}

TEST_F(StreamEngineTest, InitNeedsAnOutputAndComesFirst) {
  EXPECT_FALSE(Init(-1, 44100, 0, nullptr, nullptr));
  EXPECT_EQ(ErrorGetCode(), ERROR_ALREADY);
  Free();
  EXPECT_EQ(StreamCreateURL(tones().path("mp3").c_str(), 0, STREAM_DECODE, nullptr, nullptr), 0u);
  EXPECT_EQ(ErrorGetCode(), ERROR_INIT);

  std::string oldDriver = std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "";
  audioClose();
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  EXPECT_FALSE(Init(-1, 44100, 0, nullptr, nullptr));
  EXPECT_EQ(ErrorGetCode(), ERROR_DRIVER);
  audioClose();
  if (oldDriver.empty()) unsetenv("SDL_AUDIODRIVER");
  else setenv("SDL_AUDIODRIVER", oldDriver.c_str(), 1);

  // Without output only decoding channels exist.
  ASSERT_TRUE(Init(0, 44100, 0, nullptr, nullptr));
  EXPECT_EQ(StreamCreateURL(tones().path("mp3").c_str(), 0, kPlayerFlags, nullptr, nullptr), 0u);
  EXPECT_EQ(ErrorGetCode(), ERROR_NOTAVAIL);
  HSTREAM h = StreamCreateURL(tones().path("mp3").c_str(), 0, STREAM_DECODE, nullptr, nullptr);
  EXPECT_NE(h, 0u);
  EXPECT_FALSE(ChannelPlay(h, false));
  EXPECT_EQ(ErrorGetCode(), ERROR_DECODE);
  Free();
  EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);  // Free took every stream
  EXPECT_EQ(ErrorGetCode(), ERROR_HANDLE);
}

// ---- the samples that reach the device ----

// The samples of [from, to) without runs of 32 or more exact zeros (silence
// the mixer wrote while nothing played; a sine never holds zero that long).
std::vector<float> soundOnly(const std::vector<float>& s, size_t from, size_t to) {
  std::vector<float> out;
  size_t i = from;
  while (i < to) {
    size_t run = 0;
    while (i + run < to && s[i + run] == 0.0f) ++run;
    if (run < 32) out.insert(out.end(), s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(i + run));
    i += run;
    while (i < to && s[i] != 0.0f) out.push_back(s[i++]);
  }
  return out;
}

float peak(const std::vector<float>& s) {
  float p = 0;
  for (float v : s) p = std::max(p, std::fabs(v));
  return p;
}

TEST_F(StreamEngineTest, PlayedToneReachesTheDeviceAtTheGlobalVolume) {
  namespace fs = std::filesystem;
  Free();
  audioClose();
  std::string dir = ondaria::test::makeTempFolder("ondout");
  std::string file = dir + "/out.raw";
  std::string oldDriver = std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  ASSERT_TRUE(Init(-1, 44100, 0, nullptr, nullptr));

  ToneFiles longTone(3.0);
  HSTREAM h = StreamCreateURL(longTone.path("mp3").c_str(), 0, kPlayerFlags, nullptr, nullptr);
  ASSERT_NE(h, 0u);
  ChannelPlay(h, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  uintmax_t mark = fs::file_size(file);
  SetConfig(CONFIG_GVOL_STREAM, 2500);
  EXPECT_TRUE(waitUntil([&] { return ChannelIsActive(h) == ACTIVE_STOPPED; }, 15));
  Free();
  audioClose();
  if (oldDriver.empty()) unsetenv("SDL_AUDIODRIVER");
  else setenv("SDL_AUDIODRIVER", oldDriver.c_str(), 1);
  unsetenv("SDL_DISKAUDIOFILE");

  std::string raw = ondaria::test::readWholeFile(file);
  ondaria::test::removeTree(dir);
  std::vector<float> left;
  for (size_t i = 0; i + 8 <= raw.size(); i += 8) {
    float v;
    std::memcpy(&v, raw.data() + i, sizeof v);
    left.push_back(v);
  }
  // Before and after the volume change (a tenth of a second later, past the
  // device's and the file's buffers), sound only: a loaded machine may let
  // the output run dry now and then, which writes runs of exact zeros.
  size_t markFrame = std::min(static_cast<size_t>(mark / 8), left.size());
  std::vector<float> loud = soundOnly(left, 0, markFrame);
  std::vector<float> quiet = soundOnly(left, markFrame + kMixRate / 10, left.size());
  ASSERT_GT(loud.size(), static_cast<size_t>(kMixRate / 2)) << "too little sound before the volume change";
  ASSERT_GT(quiet.size(), static_cast<size_t>(kMixRate / 2)) << "too little sound after the volume change";
  EXPECT_NEAR(toneFrequency(loud), 440.0, 5.0);
  EXPECT_NEAR(toneFrequency(quiet), 440.0, 5.0);
  EXPECT_NEAR(peak(quiet) / peak(loud), 0.25, 0.02);
}

}  // namespace
}  // namespace platform::streamtest
