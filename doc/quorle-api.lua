---@meta
-- The quorle table of quorle's Lua state, for lua-language-server: point its
-- workspace.library at the folder that holds this file for completion and checking.
-- #help lua in the client says the same in words.

---A line handed to an action, alias or wait_for. Its methods work only while the
---function it was given to runs.
---@class quorle.Line
---@field text string the line without colour codes
---@field raw string the line as the server sent it, colours and all
---@field captures table<integer, string> %0..%9 (or the regex groups 0..9); "" when unset
---@field session string? the session's name
local Line = {}

---Hides the line from the screen.
function Line:gag() end

---Puts other text in the line's place.
---@param text string
function Line:replace(text) end

---Colours the bytes from..to of line.text (from 1; negative counts from the end).
---@param from integer
---@param to integer
---@param colours string colours as #highlight takes them: "light red,bold"
function Line:colour(from, to, colours) end

---The same as colour.
---@param from integer
---@param to integer
---@param colours string
function Line:color(from, to, colours) end

---@class quorle.TriggerOptions
---@field priority? string|integer compared as #action compares priorities, as text ("5")
---@field session? string fire only for the session of this name
---@field once? boolean remove it after it fired once
---@field regex? boolean the pattern is PCRE2, not the action language

quorle = {}

---Sends a line to the game as typed, without alias processing or ';'.
---@param text string
---@param session? string a session's name; by default the one the code runs for
function quorle.send(text, session) end

---Runs a line through the input parser, as if typed: aliases, #commands, ';'.
---@param line string
---@param session? string
function quorle.run(line, session) end

---Shows a line. <red>, <light green,bold> start colours, </> ends them, << is a '<'.
---@param text string
function quorle.echo(text) end

---From a trigger: sends the line it fired on to a capture buffer (#buffer lists it). With keep
---false the line leaves the output area in split mode. False when no server line is in process.
---@param buffer string
---@param keep? boolean
---@return boolean
function quorle.capture(buffer, keep) end

---Reads $name, sets it (var(name, value)) or removes it (var(name, nil)).
---@param name string
---@param value? any
---@return string?
function quorle.var(name, value) end

---The session's $variables as a table: quorle.vars.hp = 10.
---@type table<string, string>
quorle.vars = {}

---Calls fn for every server line that matches; gives an id for quorle.remove.
---@param pattern string
---@param fn fun(line: quorle.Line)
---@param options? quorle.TriggerOptions
---@return integer
function quorle.action(pattern, fn, options) end

---Calls fn for a typed command (its whole text) that matches and that no #alias takes.
---@param pattern string
---@param fn fun(line: quorle.Line)
---@param options? quorle.TriggerOptions
---@return integer
function quorle.alias(pattern, fn, options) end

---Removes an action, alias, GMCP handler, timer or waiting task by its id.
---@param id integer
---@return boolean removed
function quorle.remove(id) end

---Calls fn once after so many seconds.
---@param seconds number
---@param fn fun()
---@return integer
function quorle.after(seconds, fn) end

---Calls fn every so many seconds.
---@param seconds number
---@param fn fun()
---@return integer
function quorle.every(seconds, fn) end

---Runs fn(...) as a task, which may wait.
---@param fn fun(...)
---@param ... any
---@return integer
function quorle.task(fn, ...) end

---Inside a task: sleeps.
---@param seconds number
function quorle.wait(seconds) end

---Inside a task: waits for a server line that matches, or until the seconds run out (nil).
---@param pattern string
---@param seconds? number
---@param options? quorle.TriggerOptions
---@return quorle.Line?
function quorle.wait_for(pattern, seconds, options) end

---A copy of a GMCP, MSDP or MSSP value at a dotted path ("Char.Vitals.hp", "MSDP.HEALTH").
---@param path string
---@param session? string
---@return any
function quorle.gmcp(path, session) end

---Calls fn(package, value) for every GMCP message of the package or below it.
---@param prefix string
---@param fn fun(package: string, value: any)
---@return integer
function quorle.on_gmcp(prefix, fn) end

---Sends GMCP: a table as JSON, or a string that is JSON.
---@param package string
---@param value? table|string|number|boolean
---@param session? string
function quorle.send_gmcp(package, value, session) end

---Calls fn on an event: "connected", "disconnected" and "switched" get the session's name;
---"prompt" gets a prompt the server marked finished (GA or EOR), without colours, and the
---session's name; "typed" gets the typed line (nil for a secret one, such as a password), the session's name
---and whether the line is secret, and takes the line when it returns true (not a secret one).
---"room" gets the session's name when the player moved on the map (see quorle.map.current).
---@param event "connected"|"disconnected"|"prompt"|"switched"|"typed"|"room"
---@param fn fun(...): boolean?
---@return integer
function quorle.on(event, fn) end

---A table kept between runs in $XDG_DATA_HOME/quorle/store.json (~/.local/share/...):
---read at start, written by save_store and at #end. Numbers, strings, booleans and tables
---of them.
---@type table
quorle.store = {}

---@class quorle.Room
---@field id integer
---@field name string
---@field area string
---@field environment string
---@field note string
---@field weight integer
---@field locked boolean
---@field x? integer
---@field y? integer
---@field z? integer
---@field exits table<string, integer> command ("n", "enter portal") -> room id (0: not known)

---The session's map (#help mapper); the session is the current one unless named.
quorle.map = {}

---The room the player is in, or nil.
---@param session? string
---@return quorle.Room?
function quorle.map.current(session) end

---A room by id, or nil.
---@param id integer
---@param session? string
---@return quorle.Room?
function quorle.map.room(id, session) end

---The cheapest way between two rooms: a speedwalk ("3n;ne;enter portal") and its steps; nil
---when there is none.
---@param from integer
---@param to integer
---@param session? string
---@return string? walk
---@return {command: string, room: integer}[]? steps
function quorle.map.path(from, to, session) end

---Writes quorle.store now (to a new file, renamed over the old one).
---@return boolean saved
function quorle.save_store() end

---Binds a key ("f1", "kp8", "alt-n", as #bind names them) to fn, through a #bind that calls
---quorle.keys[key].
---@param key string
---@param fn fun()
function quorle.bind(key, fn) end

---The functions bound by quorle.bind, by key name.
---@type table<string, fun()>
quorle.keys = {}

---The game data, read live: gmcp.Char.Vitals.hp.
---@type table
gmcp = {}
