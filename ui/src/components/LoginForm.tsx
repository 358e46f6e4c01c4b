import { useRef, useState, type FormEvent, type ReactNode } from "react";
import { Eye, EyeOff } from "lucide-react";
import { apiLogin, apiRegister } from "../lib/host-api";
import { describeSignInFailure, type FailureText } from "../lib/failures";
import { normalizeServerUrl } from "../lib/serverUrl";
import { USER_INFO_REFUSED, hasUserInfo } from "../lib/serverUrlUserInfo";
import { DEFAULT_SERVER_URL, useAuthStore } from "../stores/authStore";
import BrandHeading from "./BrandHeading";
import FailureBox from "./FailureBox";

const field =
  "w-full rounded-lg border border-surface-700 bg-surface-800 px-3 py-2 text-white placeholder-surface-500 outline-none focus:border-accent focus:ring-1 focus:ring-accent";
const label = "mb-1 block text-sm text-surface-400";

export default function LoginForm() {
  const serverUrl = useAuthStore((s) => s.serverUrl);
  const setServerUrl = useAuthStore((s) => s.setServerUrl);
  // After an expired sign-in the name is kept, and the reason is the first thing shown.
  const [username, setUsername] = useState(() => useAuthStore.getState().username ?? "");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [isRegister, setIsRegister] = useState(false);
  const [error, setError] = useState<FailureText | null>(() => {
    const notice = useAuthStore.getState().notice;
    return notice ? { summary: notice, detail: null } : null;
  });
  const [loading, setLoading] = useState(false);
  // The address last sent was typed without a scheme and taken as https; said until it is edited.
  const [tookHttps, setTookHttps] = useState(false);
  // State updates land after the next draw; this stops an Enter pressed in between.
  const busy = useRef(false);
  // Bumped by every submission and by Cancel; an answer for an older attempt is dropped.
  const attempt = useRef(0);

  const handleSubmit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busy.current) return;
    if (hasUserInfo(useAuthStore.getState().serverUrl)) {
      setError({ summary: USER_INFO_REFUSED, detail: null });
      return;
    }
    const checked = normalizeServerUrl(useAuthStore.getState().serverUrl);
    if (!checked.ok) {
      setError({ summary: checked.message, detail: null });
      return;
    }
    const url = checked.url;
    if (url !== useAuthStore.getState().serverUrl) setServerUrl(url);
    if (checked.assumedHttps) setTookHttps(true);
    let asked = `${url}/api/auth/login`;

    const mine = ++attempt.current;
    const current = () => attempt.current === mine;
    busy.current = true;
    setError(null);
    setLoading(true);
    try {
      if (isRegister) {
        asked = `${url}/api/auth/register`;
        await apiRegister(url, username, email, password);
        if (!current()) return;
        setIsRegister(false);
        setError(null);
        asked = `${url}/api/auth/login`;
      }
      const result = await apiLogin(url, username, password);
      if (!current()) return;
      useAuthStore.getState().login(result.token, result.user_id, result.username);
    } catch (reason) {
      if (current()) setError(describeSignInFailure(reason, asked));
    } finally {
      if (current()) {
        busy.current = false;
        setLoading(false);
      }
    }
  };

  // The request itself runs on in the backend until its time limit; its answer is ignored.
  const cancel = () => {
    attempt.current += 1;
    busy.current = false;
    setLoading(false);
  };

  const typed = normalizeServerUrl(serverUrl);
  const urlNote =
    typed.ok && typed.assumedHttps
      ? `No scheme given: ${typed.url} will be used.`
      : tookHttps
        ? "Taken as https, since no scheme was given."
        : null;

  const switchMode = () => {
    setIsRegister((value) => !value);
    setError(null);
  };

  return (
    // Centred where there is room; on a short window it starts at the top and scrolls, rather
    // than losing its top above the window.
    <main className="flex h-full overflow-y-auto bg-surface-950">
      <div className="m-auto w-full max-w-md px-4 py-4 short:py-1">
        <BrandHeading>
          <p className="mt-1 text-sm text-surface-400">{isRegister ? "Create your account" : "Sign in to continue"}</p>
        </BrandHeading>

        <form onSubmit={handleSubmit} className="space-y-4 short:space-y-2" data-testid="login-form">
          <LabeledField id="login-server-url" label="Server URL">
            <input
              id="login-server-url"
              type="text"
              // The first field has the focus when the screen opens: at first launch and after signing out.
              autoFocus
              value={serverUrl}
              onChange={(e) => {
                setTookHttps(false);
                setServerUrl(e.target.value);
              }}
              placeholder={DEFAULT_SERVER_URL}
              aria-describedby={urlNote ? "login-server-url-note" : undefined}
              className={field}
            />
            {urlNote && (
              <p id="login-server-url-note" data-testid="server-url-note" className="mt-1 text-xs text-surface-400">
                {urlNote}
              </p>
            )}
          </LabeledField>

          <LabeledField id="login-username" label="Username">
            <input
              id="login-username"
              type="text"
              value={username}
              onChange={(e) => setUsername(e.target.value)}
              placeholder="Enter username"
              required
              autoComplete="username"
              className={field}
            />
          </LabeledField>

          {isRegister && (
            <LabeledField id="login-email" label="Email">
              <input
                id="login-email"
                type="email"
                value={email}
                onChange={(e) => setEmail(e.target.value)}
                placeholder="you@example.com"
                required
                autoComplete="email"
                className={field}
              />
            </LabeledField>
          )}

          <LabeledField id="login-password" label="Password">
            <div className="relative">
              <input
                id="login-password"
                type={showPassword ? "text" : "password"}
                value={password}
                onChange={(e) => setPassword(e.target.value)}
                placeholder="Enter password"
                required
                autoComplete={isRegister ? "new-password" : "current-password"}
                className={`${field} pr-10`}
              />
              <button
                type="button"
                onClick={() => setShowPassword((value) => !value)}
                aria-label={showPassword ? "Hide password" : "Show password"}
                data-testid="toggle-password"
                className="absolute right-3 top-1/2 -translate-y-1/2 rounded text-surface-500 hover:text-surface-300"
              >
                {showPassword ? (
                  <EyeOff className="h-4 w-4" aria-hidden="true" />
                ) : (
                  <Eye className="h-4 w-4" aria-hidden="true" />
                )}
              </button>
            </div>
          </LabeledField>

          {error && <FailureBox failure={error} testId="login-error" />}

          <div className="flex gap-2">
            <button
              type="submit"
              disabled={loading}
              data-testid="login-submit"
              className="min-w-0 flex-1 rounded-lg bg-accent-hover py-2 font-medium text-white transition-colors hover:bg-blue-700 disabled:cursor-not-allowed disabled:opacity-50"
            >
              {loading ? "Please wait..." : isRegister ? "Create Account" : "Sign In"}
            </button>
            {loading && (
              <button
                type="button"
                onClick={cancel}
                data-testid="login-cancel"
                className="shrink-0 rounded-lg border border-surface-700 bg-surface-800 px-4 py-2 font-medium text-surface-300 transition-colors hover:border-surface-600 hover:text-white"
              >
                Cancel
              </button>
            )}
          </div>
        </form>

        <p className="mt-6 text-center text-sm text-surface-400 short:mt-2">
          {isRegister ? "Already have an account?" : "Don't have an account?"}{" "}
          <button
            type="button"
            onClick={switchMode}
            disabled={loading}
            data-testid="login-switch-mode"
            className="text-accent hover:underline disabled:cursor-not-allowed disabled:opacity-50 disabled:no-underline"
          >
            {isRegister ? "Sign in" : "Register"}
          </button>
        </p>
      </div>
    </main>
  );
}

// A label above its field, tied to it by id.
function LabeledField({ id, label: text, children }: { id: string; label: string; children: ReactNode }) {
  return (
    <div>
      <label htmlFor={id} className={label}>
        {text}
      </label>
      {children}
    </div>
  );
}
