// libpq, loaded on the first PostgreSQL store a program opens: a check or a
// question about an SQLite store never maps it and the two dozen libraries
// it brings (Kerberos, LDAP, TLS).
#pragma once

#include <libpq-fe.h>

// The functions of libpq this program calls, each under its own name.
struct libpq_library {
    decltype(&PQclear) clear;
    decltype(&PQcmdTuples) cmd_tuples;
    decltype(&PQconnectPoll) connect_poll;
    decltype(&PQconnectStartParams) connect_start_params;
    decltype(&PQconndefaults) conndefaults;
    decltype(&PQconninfo) conninfo;
    decltype(&PQconninfoFree) conninfo_free;
    decltype(&PQconninfoParse) conninfo_parse;
    decltype(&PQconsumeInput) consume_input;
    decltype(&PQenterPipelineMode) enter_pipeline_mode;
    decltype(&PQerrorMessage) error_message;
    decltype(&PQexitPipelineMode) exit_pipeline_mode;
    decltype(&PQfinish) finish;
    decltype(&PQfreemem) freemem;
    decltype(&PQgetisnull) get_is_null;
    decltype(&PQgetlength) get_length;
    decltype(&PQgetCopyData) get_copy_data;
    decltype(&PQgetResult) get_result;
    decltype(&PQgetvalue) get_value;
    decltype(&PQisBusy) is_busy;
    decltype(&PQntuples) n_tuples;
    decltype(&PQpipelineSync) pipeline_sync;
    decltype(&PQresultErrorField) result_error_field;
    decltype(&PQresultErrorMessage) result_error_message;
    decltype(&PQresultStatus) result_status;
    decltype(&PQsendPrepare) send_prepare;
    decltype(&PQsendQueryParams) send_query_params;
    decltype(&PQsendQueryPrepared) send_query_prepared;
    decltype(&PQsetNoticeProcessor) set_notice_processor;
    decltype(&PQsetSingleRowMode) set_single_row_mode;
    decltype(&PQsocket) socket;
    decltype(&PQstatus) status;
    decltype(&PQtransactionStatus) transaction_status;
};

// Loaded once; store_error, one line, when libpq is not installed.
const libpq_library &libpq();
