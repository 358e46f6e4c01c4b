// Placeholder until the session screen lands.
export default function SessionView() {
  return <div className="h-full bg-black" />;
}
