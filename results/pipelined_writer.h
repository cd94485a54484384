// For a writer that works on while the database runs what it sent: a
// question, and insert_new's statements, each sent now and answered later,
// in the order sent, by read_answer and collect_new (insert_new's outcome).
// A server takes them in one pipeline (its connection is a pipelined_writer
// too); a file's database runs each when it is answered (statements_on_answer).
// One question and one insert_new at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "results/sql_connection.h"

class pipelined_writer {
public:
    virtual ~pipelined_writer() = default;
    virtual void send_question(const std::string &sql, const std::vector<sql_value> &parameters) = 0;
    virtual void read_answer(const std::function<void(const sql_row &)> &each_row) = 0;
    virtual void send_new(std::vector<sql_statement> statements) = 0;
    virtual bool collect_new() = 0;
};

// What was sent kept, and run on the connection when it is answered.
class statements_on_answer : public pipelined_writer {
public:
    explicit statements_on_answer(sql_connection &db) : db_(db) {}
    void send_question(const std::string &sql, const std::vector<sql_value> &parameters) override
    {
        question_ = {sql, parameters};
    }
    void read_answer(const std::function<void(const sql_row &)> &each_row) override
    {
        db_.query(question_.sql, question_.parameters, each_row);
    }
    void send_new(std::vector<sql_statement> statements) override { new_ = std::move(statements); }
    bool collect_new() override { return db_.insert_new(new_); }

private:
    sql_connection &db_;
    sql_statement question_;
    std::vector<sql_statement> new_;
};
