import { RefreshCw } from "lucide-react";
import BrandHeading from "./BrandHeading";
import Layout from "./Layout";

/** What the window shows while the sign-in state is being restored. */
export default function Splash() {
  return (
    <div className="flex h-full items-center justify-center bg-surface-950" data-testid="splash" aria-busy="true">
      <BrandHeading />
    </div>
  );
}

/** The same moment for a user who was signed in: the list's frame at once, its content to come. */
export function FrameSplash() {
  return (
    <Layout restoring>
      <p role="status" data-testid="frame-splash" className="flex items-center gap-2 text-sm text-surface-400">
        <RefreshCw className="h-4 w-4 animate-spin" aria-hidden="true" />
        Loading your computers...
      </p>
    </Layout>
  );
}
