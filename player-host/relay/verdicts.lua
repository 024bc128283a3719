-- The relay's own answers: its verdict in place of a request (in the access phase), or in place
-- of a stream server's answer (in the header phase, its text following in the body phase).
local _M = {}

-- The relay's own answer (its verdict, or a copy it keeps): nothing of the header filter's is for it.
function _M.finish(status, verdict, text)
    ngx.ctx.own_answer = true
    ngx.status = status
    ngx.header["Content-Type"] = "text/plain; charset=utf-8"
    ngx.header["Cache-Control"] = "no-store"
    ngx.header["X-Velmo-Relay"] = verdict
    ngx.say(text)
    return ngx.exit(ngx.HTTP_OK)
end

-- The answer replaced by the relay's verdict (its body follows in the body phase).
function _M.refuse_answer(status, text, verdict)
    ngx.status = status
    ngx.header["Content-Type"] = "text/plain; charset=utf-8"
    ngx.header["Content-Length"] = nil
    ngx.header["Content-Range"] = nil
    ngx.header["Location"] = nil
    ngx.header["Cache-Control"] = "no-store"
    ngx.header["X-Velmo-Relay"] = verdict or "refused"
    ngx.ctx.replacement = text
    ngx.ctx.playlist = nil
    ngx.ctx.maybe_playlist = nil
end

return _M
