import { useRef, useState, type FormEvent, type ReactNode } from "react";
import { Eye, EyeOff, Monitor } from "lucide-react";
import { errorText } from "../lib/errorText";
import { apiLogin, apiRegister } from "../lib/host-api";
import { DEFAULT_SERVER_URL, useAuthStore } from "../stores/authStore";

const field =
  "w-full rounded-lg border border-surface-700 bg-surface-800 px-3 py-2 text-white placeholder-surface-500 outline-none focus:border-accent focus:ring-1 focus:ring-accent";
const label = "mb-1 block text-sm text-surface-400";

export default function LoginForm() {
  const serverUrl = useAuthStore((s) => s.serverUrl);
  const setServerUrl = useAuthStore((s) => s.setServerUrl);
  const [username, setUsername] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [isRegister, setIsRegister] = useState(false);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(false);
  // State updates land after the next draw; this stops an Enter pressed in between.
  const busy = useRef(false);

  const handleSubmit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busy.current) return;
    busy.current = true;
    setError("");
    setLoading(true);
    const url = useAuthStore.getState().serverUrl;
    try {
      if (isRegister) {
        await apiRegister(url, username, email, password);
        setIsRegister(false);
        setError("");
      }
      const result = await apiLogin(url, username, password);
      useAuthStore.getState().login(result.token, result.user_id, result.username);
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      busy.current = false;
      setLoading(false);
    }
  };

  const switchMode = () => {
    setIsRegister((value) => !value);
    setError("");
  };

  return (
    <div className="flex h-full items-center justify-center overflow-y-auto bg-surface-950">
      <div className="mx-4 w-full max-w-md">
        <div className="mb-8 flex flex-col items-center">
          <div className="mb-4 flex h-16 w-16 items-center justify-center rounded-2xl bg-accent/10">
            <Monitor className="h-8 w-8 text-accent" aria-hidden="true" />
          </div>
          <h1 className="text-2xl font-bold">Velmora</h1>
          <p className="mt-1 text-sm text-surface-400">{isRegister ? "Create your account" : "Sign in to continue"}</p>
        </div>

        <form onSubmit={handleSubmit} className="space-y-4" data-testid="login-form">
          <LabeledField id="login-server-url" label="Server URL">
            <input
              id="login-server-url"
              type="text"
              value={serverUrl}
              onChange={(e) => setServerUrl(e.target.value)}
              placeholder={DEFAULT_SERVER_URL}
              className={field}
            />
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
                className="absolute right-3 top-1/2 -translate-y-1/2 text-surface-500 hover:text-surface-300"
              >
                {showPassword ? (
                  <EyeOff className="h-4 w-4" aria-hidden="true" />
                ) : (
                  <Eye className="h-4 w-4" aria-hidden="true" />
                )}
              </button>
            </div>
          </LabeledField>

          {error && (
            <div
              role="alert"
              data-testid="login-error"
              className="rounded-lg border border-red-500/20 bg-red-500/10 px-3 py-2 text-sm text-red-400"
            >
              {error}
            </div>
          )}

          <button
            type="submit"
            disabled={loading}
            data-testid="login-submit"
            className="w-full rounded-lg bg-accent py-2 font-medium text-white transition-colors hover:bg-accent-hover disabled:cursor-not-allowed disabled:opacity-50"
          >
            {loading ? "Please wait..." : isRegister ? "Create Account" : "Sign In"}
          </button>
        </form>

        <p className="mt-6 text-center text-sm text-surface-400">
          {isRegister ? "Already have an account?" : "Don't have an account?"}{" "}
          <button type="button" onClick={switchMode} data-testid="login-switch-mode" className="text-accent hover:underline">
            {isRegister ? "Sign in" : "Register"}
          </button>
        </p>
      </div>
    </div>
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
