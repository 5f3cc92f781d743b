// The camera SDK layer, the player layer and the connection end to end:
// against the RTSP test server on loopback (credentials, transports,
// streams, a camera that restarts or hangs) and against the synthetic
// camera.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "camera/connection.h"
#include "camera/sdk.h"
#include "player/player.h"
#include "player/video_state.h"
#include "tests/support/camera_test_util.h"
#include "tests/recording/recording_probe.h"
#include "tests/support/rtsp_server_process.h"

namespace {

using namespace std::chrono;

// Waits for pictures are generous: sanitizer builds on two busy cores.
constexpr int picture_wait_ms = 15000;

const std::vector<std::string> small_paths = {"--path", "/ch1/main=320x240@25", "--path",
                                              "/ch1/sub=160x120@25"};

int64_t elapsed_ms(steady_clock::time_point since)
{
    return duration_cast<milliseconds>(steady_clock::now() - since).count();
}

// A loopback port that nothing listens on.
int closed_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), n);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

// A loopback listener that completes the TCP handshake and never answers.
class silent_host_t {
public:
    silent_host_t()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        bind(fd, reinterpret_cast<sockaddr*>(&a), n);
        listen(fd, 8);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~silent_host_t() { close(fd); }
    int fd;    // the listening socket
    int port;  // its port
};

std::atomic<int> headers_seen{0};

// The connection's callback, counting the stream headers on the way.
void counting_callback(int32_t handle, uint32_t type, const uint8_t* bytes, uint32_t length,
                       void* user)
{
    if (type == sdk_stream_header)
        headers_seen++;
    stream_data_callback(handle, type, bytes, length, user);
}

class live_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        sdk_init();
        sdk_set_connect_time(2000, 1);
        sdk_set_reconnect(500, 1);
        headers_seen = 0;
        player_window = &surface;
        s.ipc_ip = "127.0.0.1";
        s.ipc_login = "admin";
        s.ipc_password = "secret";
        s.channel = 1;
        s.link_mode = 0;
        // A visible window looks at the pictures.
        player_hold_pictures(true);
    }
    void TearDown() override
    {
        disconnect_camera();
        sdk_cleanup();
        player_window = nullptr;
        player_hold_pictures(false);
    }
    // The current picture, read the way the web server does.
    std::vector<uint8_t> current_bmp(int32_t* w, int32_t* h)
    {
        mt_guard_t guard(player_lock);
        return bmp_of(player_port, w, h);
    }
    bool has_picture()
    {
        mt_guard_t guard(player_lock);
        return player_port >= 0 && player_has_picture(player_port) != 0;
    }
    uint64_t serial()
    {
        mt_guard_t guard(player_lock);
        return player_picture_serial(player_port);
    }
    // Starts a preview through counting_callback; the login must succeed.
    bool start_counted_preview()
    {
        login_handle = sdk_login(s.ipc_ip.c_str(), s.ipc_port, s.ipc_login.c_str(),
                                 s.ipc_password.c_str(), nullptr);
        preview_request_t request{s.channel, s.link_mode, 0, 0};
        preview_handle = sdk_start_preview(login_handle, &request, counting_callback, nullptr, 0);
        return preview_handle >= 0;
    }

    counting_surface_t surface;
    settings_t s;
    rtsp_server_process server;
};

struct credentials_case_t {
    const char* name;
    bool digest;
    const char* user;
    const char* password;
    bool accepted;
};

class credentials_test : public live_test,
                         public ::testing::WithParamInterface<credentials_case_t> {};

TEST_P(credentials_test, login_authenticates)
{
    const credentials_case_t& c = GetParam();
    std::vector<std::string> args = small_paths;
    args.insert(args.end(), {"--user", "admin", "--password", "secret"});
    if (c.digest)
        args.push_back("--digest");
    ASSERT_TRUE(server.start(args));
    const int32_t login = sdk_login("127.0.0.1", uint16_t(server.port()), c.user, c.password,
                                    nullptr);
    EXPECT_EQ(login >= 0, c.accepted);
    if (login >= 0) {
        // The preview authenticates the same way and delivers pictures.
        s.ipc_port = uint16_t(server.port());
        ASSERT_TRUE(connect_camera(s));
        EXPECT_TRUE(wait_for([&] { return has_picture(); }, picture_wait_ms));
        EXPECT_TRUE(sdk_logout(login));
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, credentials_test,
    ::testing::Values(credentials_case_t{"basic_right", false, "admin", "secret", true},
                      credentials_case_t{"basic_wrong_password", false, "admin", "wrong", false},
                      credentials_case_t{"basic_wrong_user", false, "root", "secret", false},
                      credentials_case_t{"basic_none", false, "", "", false},
                      credentials_case_t{"digest_right", true, "admin", "secret", true},
                      credentials_case_t{"digest_wrong_password", true, "admin", "wrong", false}),
    [](const ::testing::TestParamInfo<credentials_case_t>& info) { return info.param.name; });

TEST_F(live_test, login_fails_on_a_closed_port_and_on_a_silent_host)
{
    EXPECT_LT(sdk_login("127.0.0.1", uint16_t(closed_port()), "admin", "secret", nullptr), 0);

    // Two attempts of 500 ms each, then the login gives up.
    silent_host_t silent;
    sdk_set_connect_time(500, 2);
    const auto start = steady_clock::now();
    EXPECT_LT(sdk_login("127.0.0.1", uint16_t(silent.port), "admin", "secret", nullptr), 0);
    const int64_t took = elapsed_ms(start);
    EXPECT_GE(took, 900);
    EXPECT_LT(took, 1000 + 3000);
}

// Each row: link_mode, and the picture size of the stream it selects.
struct stream_case_t {
    const char* name;
    int32_t link_mode;
    int32_t width, height;
};

class stream_test : public live_test, public ::testing::WithParamInterface<stream_case_t> {};

TEST_P(stream_test, first_picture_comes_at_the_right_size)
{
    const stream_case_t& c = GetParam();
    ASSERT_TRUE(server.start(small_paths));
    s.ipc_port = uint16_t(server.port());
    s.link_mode = c.link_mode;
    ASSERT_TRUE(connect_camera(s));
    ASSERT_TRUE(wait_for([&] { return has_picture(); }, picture_wait_ms));
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> bmp = current_bmp(&w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_TRUE(bmp_shows_pattern(bmp));
    EXPECT_GT(surface.ready.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    cases, stream_test,
    ::testing::Values(stream_case_t{"tcp_main", 0, 320, 240},
                      stream_case_t{"udp_main", 1, 320, 240},
                      stream_case_t{"tcp_sub", int32_t(0x80000000u), 160, 120},
                      stream_case_t{"udp_sub", int32_t(0x80000001u), 160, 120},
                      stream_case_t{"automatic_main", 3, 320, 240}),
    [](const ::testing::TestParamInfo<stream_case_t>& info) { return info.param.name; });

TEST_F(live_test, camera_restart_reconnects_and_reopens_the_player)
{
    ASSERT_TRUE(server.start(small_paths));
    const int port = server.port();
    s.ipc_port = uint16_t(port);
    ASSERT_TRUE(start_counted_preview());
    ASSERT_TRUE(wait_for([&] { return has_picture(); }, picture_wait_ms));
    EXPECT_EQ(headers_seen.load(), 1);
    const int32_t handle = preview_handle;

    server.stop();
    std::this_thread::sleep_for(milliseconds(1500));  // a few failed reconnections
    EXPECT_EQ(headers_seen.load(), 1);
    ASSERT_TRUE(server.start(small_paths, port));
    ASSERT_TRUE(wait_for([&] { return headers_seen.load() == 2; }, picture_wait_ms));
    const uint64_t before = serial();
    EXPECT_TRUE(wait_for([&] { return has_picture() && serial() > before; }, picture_wait_ms));
    EXPECT_EQ(preview_handle, handle);
}

TEST_F(live_test, stop_preview_returns_while_the_camera_hangs)
{
    ASSERT_TRUE(server.start(small_paths));
    s.ipc_port = uint16_t(server.port());
    sdk_set_connect_time(1000, 1);
    ASSERT_TRUE(connect_camera(s));
    ASSERT_TRUE(wait_for([&] { return has_picture(); }, picture_wait_ms));
    server.pause();
    std::this_thread::sleep_for(milliseconds(300));
    const auto start = steady_clock::now();
    disconnect_camera();
    EXPECT_LT(elapsed_ms(start), 1000 + 1500);
    EXPECT_EQ(preview_handle, -1);
    EXPECT_EQ(player_port, -1);
}

TEST_F(live_test, hung_camera_is_a_drop_to_reconnect_from)
{
    ASSERT_TRUE(server.start(small_paths));
    s.ipc_port = uint16_t(server.port());
    sdk_set_connect_time(500, 1);
    ASSERT_TRUE(start_counted_preview());
    ASSERT_TRUE(wait_for([&] { return has_picture(); }, picture_wait_ms));
    server.pause();
    std::this_thread::sleep_for(milliseconds(1500));
    server.resume();
    // The drop is seen after the connect time, the next attempt comes after
    // the reconnect interval: a loaded machine may need seconds for both.
    EXPECT_TRUE(wait_for([&] { return headers_seen.load() >= 2; }, 10000));
}

TEST_F(live_test, synthetic_camera_picture_moves)
{
    s.ipc_ip = "test://320x240@25";
    ASSERT_TRUE(connect_camera(s));
    ASSERT_TRUE(wait_for([&] { return has_picture(); }, picture_wait_ms));
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> first = current_bmp(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_TRUE(bmp_shows_pattern(first));
    const uint64_t before = serial();
    ASSERT_TRUE(wait_for([&] { return serial() >= before + 5; }, picture_wait_ms));
    EXPECT_NE(first, current_bmp(&w, &h));
}

// A recorder with nobody looking: the data reaches the player and the
// recording, the player decodes nothing; a photo then still gets a picture.
TEST_F(live_test, without_a_consumer_nothing_is_decoded_while_the_recording_goes_on)
{
    player_hold_pictures(false);
    s.ipc_ip = "test://320x240@25";
    ASSERT_TRUE(connect_camera(s));
    temp_folder_t folder;
    const std::string path = folder.prefix() + "a.mp4";
    const uint64_t decoded = player_decoded_pictures();
    ASSERT_TRUE(sdk_start_save(preview_handle, path.c_str()));
    std::this_thread::sleep_for(milliseconds(5000));
    ASSERT_TRUE(sdk_stop_save(preview_handle));
    EXPECT_EQ(player_decoded_pictures(), decoded);
    EXPECT_FALSE(has_picture());
    EXPECT_EQ(surface.ready.load(), 0);
    ASSERT_TRUE(plays_cleanly(path));
    EXPECT_GE(probe_file(path).duration_s, 5.0 - 1.0 - 0.5);

    const std::string photo = folder.prefix() + "photo.jpg";
    const jpeg_params_t jpeg{6, 0};  // 640 x 480
    EXPECT_TRUE(sdk_capture_jpeg(login_handle, 1, &jpeg, photo.c_str()));
    EXPECT_TRUE(std::filesystem::file_size(photo) > 0);
    EXPECT_GT(player_decoded_pictures(), decoded);
    player_hold_pictures(true);  // TearDown's release
}

TEST_F(live_test, synthetic_camera_checks_the_credentials_it_names)
{
    EXPECT_GE(sdk_login("test://admin:secret@160x120", 0, "admin", "secret", nullptr), 0);
    EXPECT_LT(sdk_login("test://admin:secret@160x120", 0, "admin", "wrong", nullptr), 0);
    EXPECT_LT(sdk_login("test://nonsense", 0, "admin", "secret", nullptr), 0);
    EXPECT_GE(sdk_login("test://160x120", 0, "anyone", "anything", nullptr), 0);
}

TEST_F(live_test, unknown_handles_fail_harmlessly)
{
    preview_request_t request{1, 0, 0, 0};
    jpeg_params_t jpeg{5, 0};
    for (int32_t bad : {-1, 0, 99999}) {
        EXPECT_FALSE(sdk_stop_preview(bad));
        EXPECT_FALSE(sdk_logout(bad));
        EXPECT_LT(sdk_start_preview(bad, &request, counting_callback, nullptr, 0), 0);
        EXPECT_FALSE(sdk_start_save(bad, "/tmp/never.mp4"));
        EXPECT_FALSE(sdk_stop_save(bad));
        EXPECT_FALSE(sdk_capture_jpeg(bad, 1, &jpeg, "/tmp/never.jpg"));
    }
    const int32_t login = sdk_login("test://160x120", 0, "", "", nullptr);
    ASSERT_GE(login, 0);
    EXPECT_LT(sdk_start_preview(login, nullptr, counting_callback, nullptr, 0), 0);
    EXPECT_TRUE(sdk_logout(login));
    EXPECT_FALSE(sdk_logout(login));
}

TEST_F(live_test, cleanup_and_logout_stop_running_previews)
{
    s.ipc_ip = "test://160x120@25";
    ASSERT_TRUE(start_counted_preview());
    ASSERT_TRUE(wait_for([&] { return has_picture(); }, picture_wait_ms));
    sdk_logout(login_handle);  // takes its preview with it
    // Pictures of packets received before the logout may still be decoded;
    // after that none come (the stream runs at 25 pictures a second).
    std::this_thread::sleep_for(milliseconds(500));
    const uint64_t after_logout = serial();
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(serial(), after_logout);
    EXPECT_FALSE(sdk_stop_preview(preview_handle));

    ASSERT_TRUE(start_counted_preview());
    sdk_cleanup();
    const int headers = headers_seen.load();
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(headers_seen.load(), headers);
    EXPECT_LT(sdk_login("test://", 0, "", "", nullptr), 0);  // not set up any more
    sdk_init();
}

}  // namespace
