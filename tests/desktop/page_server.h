// A loopback HTTP server for the window tests: answers each request with the page its path
// gives, and records the paths asked for. Asynchronous, because the browser may open
// connections it never sends a request on.
#pragma once

#include "sys/asio.h"

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PageServer {
public:
    using Pages = std::function<std::string(const std::string& path)>;

    explicit PageServer(std::string page)
        : PageServer([page = std::move(page)](const std::string&) { return page; })
    {
    }
    explicit PageServer(Pages pages)
        : m_pages(std::move(pages))
    {
        m_acceptor.open(boost::asio::ip::tcp::v4());
        m_acceptor.bind({ boost::asio::ip::make_address_v4("127.0.0.1"), 0 });
        m_acceptor.listen();
        port = m_acceptor.local_endpoint().port();
        accept();
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~PageServer()
    {
        m_io.stop();
        m_thread.join();
    }
    std::vector<std::string> paths()
    {
        std::lock_guard lock(m_mutex);
        return m_paths;
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
    std::uint16_t port = 0;

private:
    struct Connection {
        boost::asio::ip::tcp::socket socket;
        boost::beast::flat_buffer buffer;
        boost::beast::http::request<boost::beast::http::string_body> request;
        boost::beast::http::response<boost::beast::http::string_body> response;
    };
    void accept()
    {
        m_acceptor.async_accept([this](boost::system::error_code error, boost::asio::ip::tcp::socket socket) {
            if (error)
                return;
            auto connection = std::make_shared<Connection>(Connection { std::move(socket), {}, {}, {} });
            read(connection);
            accept();
        });
    }
    void read(const std::shared_ptr<Connection>& connection)
    {
        namespace http = boost::beast::http;
        connection->request = {};
        http::async_read(connection->socket, connection->buffer, connection->request,
            [this, connection](boost::system::error_code error, std::size_t) {
                if (error)
                    return;
                const std::string path(connection->request.target());
                {
                    std::lock_guard lock(m_mutex);
                    m_paths.push_back(path);
                }
                connection->response = { http::status::ok, 11 };
                connection->response.set(http::field::content_type, "text/html");
                connection->response.body() = m_pages(path);
                connection->response.prepare_payload();
                http::async_write(connection->socket, connection->response,
                    [this, connection](boost::system::error_code error, std::size_t) {
                        if (!error)
                            read(connection);
                    });
            });
    }
    Pages m_pages;
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor { m_io };
    std::mutex m_mutex; // guards m_paths
    std::vector<std::string> m_paths;
    std::thread m_thread;
};
